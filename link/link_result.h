// What one exchange with a subagent came to: the waited exchange, the
// delegated one and the dispatch that ends it share these.
#pragma once

// What one exchange came to. The relays add LINK_REFUSED for an answer that
// arrived but fails the check against its question (relay/answer_check).
enum LinkResult {
    LINK_ANSWERED,   // the asked port's RESPONSE names an object
    LINK_EMPTY,      // ... names none (oid[0] = 0): no object there, or a refusal
    LINK_NO_ANSWER,  // not sent, or no RESPONSE within the wait; the budget spent
    LINK_HELD_OFF,   // the port is held off: nothing sent
    LINK_REFUSED,    // an answer that its question does not accept
    LINK_PENDING,    // delegated: the outcome comes later (StartExchange)
};
