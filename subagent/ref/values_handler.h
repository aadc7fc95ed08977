// The reference subagent's Handler: reads from the values table, and runs
// the write phases of a SET against it, saving the file on COMMIT.
#pragma once

#include <map>

#include "subagent/lib/zubsub_loop.h"
#include "subagent/ref/values_file.h"

namespace refagent {

class ValuesHandler : public zubsub::Handler {
public:
    ValuesHandler(ValuesFile file, zubsub::LogFn log, int32_t submib = -1, bool notify_on_commit = false)
        : file_(std::move(file)), log_(std::move(log)), submib_(submib), notify_on_commit_(notify_on_commit) {}

    bool Get(const zubsub::Oid &oid, zubsub::Value *value) override;
    bool GetNext(const zubsub::Oid &oid, zubsub::Oid *next, zubsub::Value *value) override;
    // RESERVE1 checks that the object exists, is writable and that the value
    // fits its type; ACTION applies the value and keeps the old one; COMMIT
    // saves the file; UNDO restores the old value; FREE drops what is pending.
    bool Set(zubsub::SetPhase phase, const zubsub::Oid &oid, const zubsub::WriteValue &value) override;
    // Set, with the status of a RESERVE1 refusal: noCreation for an object
    // the file does not have, notWritable for one it marks ro, wrongValue for
    // a value that does not fit the object's type.
    int SetStatus(zubsub::SetPhase phase, const zubsub::Oid &oid, const zubsub::WriteValue &value) override;

    const ValuesFile &file() const { return file_; }
    // Writes in progress (reserved, not yet committed, undone or freed).
    size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        zubsub::Value value;  // to be written
        zubsub::Value old;    // what ACTION replaced
        bool applied = false;
    };
    bool Refuse(zubsub::SetPhase phase, const zubsub::Oid &oid, const std::string &why,
                int status = zubsub::SET_REFUSED);
    // The demonstration of notifications: 1.3.6.1.4.1.749.<submib>.0.1 with
    // the object and its new value, after each COMMIT.
    void NotifyCommitted(const zubsub::Oid &oid, const zubsub::Value &value);
    // Puts the value ACTION replaced back, when it did replace one.
    void Revert(const zubsub::Oid &oid, const Pending &p);

    ValuesFile file_;
    zubsub::LogFn log_;
    std::map<zubsub::Oid, Pending> pending_;
    int32_t submib_;
    bool notify_on_commit_;
    int refusal_ = zubsub::SET_REFUSED;  // the status of the last refusal
};

}  // namespace refagent
