// Reads and the write phases over the values table.
#include "subagent/ref/values_handler.h"

#include "subagent/ref/value_text.h"
#include "subagent/ref/value_write.h"

namespace refagent {

using zubsub::Oid;
using zubsub::SetPhase;

bool ValuesHandler::Get(const Oid &oid, zubsub::Value *value) {
    auto it = file_.objects.find(oid);
    if (it == file_.objects.end()) return false;
    *value = it->second.value;
    return true;
}

// upper_bound finds the first key strictly after `oid`, so `oid` itself need not be in the table:
// with 22.1 and 22.3 stored, both 22.1 and 22.2 give 22.3. A walk that feeds each `next` back in
// moves forward and ends on false.
bool ValuesHandler::GetNext(const Oid &oid, Oid *next, zubsub::Value *value) {
    auto it = file_.objects.upper_bound(oid);
    if (it == file_.objects.end()) return false;
    *next = it->first;
    *value = it->second.value;
    return true;
}

// The result is false in every case, so callers can return the call itself. The status travels
// through refusal_, which SetStatus reads once Set has returned.
bool ValuesHandler::Refuse(SetPhase phase, const Oid &oid, const std::string &why, int status) {
    log_(std::string("refused ") + zubsub::SetPhaseName(phase) + " oid=" + zubsub::OidText(oid) + ": " + why);
    refusal_ = status;
    return false;
}

int ValuesHandler::SetStatus(SetPhase phase, const Oid &oid, const zubsub::WriteValue &value) {
    // Reset first, so that a status left by an earlier refusal cannot be reported for this call.
    refusal_ = zubsub::SET_REFUSED;
    return Set(phase, oid, value) ? 0 : refusal_;
}

// The subMIB's notifications live under .0, as SMIv2 numbers them (RFC 2578 8.5).
constexpr uint32_t NOTIFICATIONS_ARC = 0;
constexpr uint32_t VALUE_COMMITTED = 1;

void ValuesHandler::NotifyCommitted(const Oid &oid, const zubsub::Value &value) {
    // The name is ENTERPRISE_OID followed by submib, 0 and 1, so submib 22 ends it in 22.0.1.
    Oid notification = ENTERPRISE_OID;
    notification.push_back(static_cast<uint32_t>(submib_));
    notification.push_back(NOTIFICATIONS_ARC);
    notification.push_back(VALUE_COMMITTED);
    // Notify logs its own line, sent or not; a failed one changes nothing of the SET.
    zubsub::Notify(notification, {zubsub::Varbind{oid, value}});
}

void ValuesHandler::Revert(const Oid &oid, const Pending &p) {
    auto it = file_.objects.find(oid);
    // Before ACTION, p.old is only a default value; without the test on `applied`, freeing a write
    // that was merely reserved would overwrite the object with it.
    if (p.applied && it != file_.objects.end()) it->second.value = p.old;
}

bool ValuesHandler::Set(SetPhase phase, const Oid &oid, const zubsub::WriteValue &write) {
    auto obj = file_.objects.find(oid);
    auto pend = pending_.find(oid);
    switch (phase) {
        case SetPhase::RESERVE1: {
            if (obj == file_.objects.end()) return Refuse(phase, oid, "no such object", LINK_STATUS_NO_CREATION);
            if (!obj->second.writable) return Refuse(phase, oid, "read-only", LINK_STATUS_NOT_WRITABLE);
            Pending p;
            std::string why;
            if (!ValueFromWrite(obj->second.value_type, write, &p.value, &why))
                return Refuse(phase, oid, why, LINK_STATUS_WRONG_VALUE);
            // Stored only after every check has passed, so a refused RESERVE1 adds no entry and a
            // later ACTION has nothing to apply.
            pending_[oid] = p;
            return true;
        }
        case SetPhase::RESERVE2:
            return pend != pending_.end() || Refuse(phase, oid, "nothing reserved");
        case SetPhase::ACTION:
            if (pend == pending_.end() || obj == file_.objects.end())
                return Refuse(phase, oid, "nothing reserved");
            // The old value is taken on the first ACTION only. If 5 becomes 7 and ACTION comes
            // again, a second copy would keep 7 as the old value and UNDO could not bring back 5.
            if (!pend->second.applied) pend->second.old = obj->second.value;
            obj->second.value = pend->second.value;
            pend->second.applied = true;
            return true;
        case SetPhase::COMMIT: {
            if (pend == pending_.end() || !pend->second.applied) return Refuse(phase, oid, "nothing applied");
            // Copied because the erase invalidates `pend`, while a failed save still needs the old
            // value. The entry is gone whether or not the save works, so a later UNDO of this OID
            // finds nothing to do.
            Pending p = pend->second;
            pending_.erase(pend);
            std::string why;
            if (!SaveValuesFile(file_, &why)) {
                // Memory follows the file, so what is served is what a restart would serve.
                Revert(oid, p);
                return Refuse(phase, oid, why);
            }
            log_("commit oid=" + zubsub::OidText(oid) + " value=" + FormatValueText(obj->second.value));
            // Reached only after a successful save, so no notification announces a value that was
            // reverted.
            if (notify_on_commit_) NotifyCommitted(oid, obj->second.value);
            return true;
        }
        // Both phases put the old value back if ACTION had replaced it; they differ only in the
        // log line, which UNDO writes when there was something to restore.
        case SetPhase::FREE:
        case SetPhase::UNDO:
            // Nothing pending is nothing to undo: the host agent calls these
            // for every varbind of a failed SET, also those never reserved.
            if (pend != pending_.end()) {
                Revert(oid, pend->second);
                if (phase == SetPhase::UNDO && pend->second.applied) log_("undo oid=" + zubsub::OidText(oid));
                pending_.erase(pend);
            }
            return true;
        case SetPhase::OTHER:
            break;
    }
    return Refuse(phase, oid, "unknown write phase");
}

}  // namespace refagent
