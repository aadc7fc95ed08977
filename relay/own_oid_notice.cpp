// The once-per-subagent notice about GETNEXT answers that name registered
// objects themselves.
#include "relay/own_oid_notice.h"

#include "link/subagent_label.h"
#include "trace/peer_log.h"
#include "relay/answer_cache.h"
#include "protocol/link_oid.h"
#include "relay/notice_once.h"


namespace {

// The OID asked is vp's own and the answer cached last.
bool AsksOwnOidJustAnswered(const struct variable *vp, const LinkMessage *req) {
    int32_t len = static_cast<int32_t>(req->oid_len);
    // Equal lengths keep the loop inside all three OIDs. With vp at ...749.5.2 and ...749.5.2
    // cached last, asking ...749.5.2 matches; asking ...749.5.2.0 is one component longer and does
    // not.
    if (len != vp->namelen || len != g_relay.answerCache.last_resp_len || len > LINK_OID_MAX) return false;
    for (int32_t i = 0; i < len; i++)
        if (static_cast<oid>(req->oid[i]) != vp->name[i] || g_relay.answerCache.last_resp_oid[i] != req->oid[i])
            return false;
    return true;
}

}  // namespace

// Works because TakeAnswer caches an answer's OID before RelayToEntry rejects it as outside the
// variable asked, so that OID is still there when snmpd reaches the next variable.
void NoticeOwnOidAnswers(const struct variable *vp, const LinkMessage *req, const char *subagent) {
    // The length test must come before name[LINK_SUBMIB_INDEX] is read below.
    if (req->operation != OP_GETNEXT || vp->namelen <= LINK_SUBMIB_INDEX) return;
    if (!AsksOwnOidJustAnswered(vp, req)) return;
    const auto subMIB = static_cast<int32_t>(vp->name[LINK_SUBMIB_INDEX]);
    // Comes after the match test, since FirstNotice records the pair and would otherwise use up
    // the subagent's single notice on an ordinary GETNEXT.
    if (!FirstNotice(&g_relay.ownOidNotices, subMIB, req->port)) return;
    char asked[LINK_OID_TEXT_SIZE];
    PeerLog(PEER_LOG_ANSWER_PATTERN, LOG_NOTICE,
            "zubX: %s answers GETNEXT with %s, a registered object's own OID, not an instance "
            "under it (such as .0); a GETNEXT then costs one exchange per registered object and finds none "
            "of them. Register objects without an instance part and serve their instances (OID.0)\n",
            LabelAskedSubagent(req, subagent).text,
            FormatLinkOid(asked, req->oid, static_cast<int32_t>(req->oid_len)));
}

