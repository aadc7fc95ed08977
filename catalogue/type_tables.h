// The type words of the two formats and the host types they stand for.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int TYPE_TABLE_ROWS = 9;
constexpr int TYPE_UNKNOWN = -1;  // stored as type 255

extern const char *const ConfTypeTable[TYPE_TABLE_ROWS];
extern const char *const MibdefTypeTable[TYPE_TABLE_ROWS];
extern const int TypeTableTags[TYPE_TABLE_ROWS];

int ParseTypeName(const char *word, const char *const *words, const int *tags, int rows);
