// The reference subagent's Handler: reads from the values table, and runs
// the write phases of a SET against it, saving the file on COMMIT.
#pragma once

#include <map>

#include "subagent/lib/zubsub_loop.h"
#include "subagent/ref/values_file.h"

namespace refagent {

class ValuesHandler : public zubsub::Handler {
public:
    ValuesHandler(ValuesFile file, zubsub::LogFn log) : file_(std::move(file)), log_(std::move(log)) {}

    bool Get(const zubsub::Oid &oid, zubsub::Value *value) override;
    bool GetNext(const zubsub::Oid &oid, zubsub::Oid *next, zubsub::Value *value) override;
    // RESERVE1 checks that the object exists, is writable and that the value
    // fits its type; ACTION applies the value and keeps the old one; COMMIT
    // saves the file; UNDO restores the old value; FREE drops what is pending.
    bool Set(zubsub::SetPhase phase, const zubsub::Oid &oid, const zubsub::WriteValue &value) override;

    const ValuesFile &file() const { return file_; }
    // Writes in progress (reserved, not yet committed, undone or freed).
    size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        zubsub::Value value;  // to be written
        zubsub::Value old;    // what ACTION replaced
        bool applied = false;
    };
    bool Refuse(zubsub::SetPhase phase, const zubsub::Oid &oid, const std::string &why);
    // Puts the value ACTION replaced back, when it did replace one.
    void Revert(const zubsub::Oid &oid, const Pending &p);

    ValuesFile file_;
    zubsub::LogFn log_;
    std::map<zubsub::Oid, Pending> pending_;
};

}  // namespace refagent
