// Placeholder body: replaced by the owner of this file.
#include "relay/read_relay.h"
AnswerCache g_answerCache;
u_char *RelayFindVar(struct variable *, oid *, size_t *, int, size_t *, WriteMethod **) { return nullptr; }
void StoreAnswer(int32_t, const uint8_t *, size_t *) {}
int CompareOid32(const uint32_t *, int32_t, const uint32_t *, int32_t) { return 0; }
