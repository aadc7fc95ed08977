// Placeholder body: replaced by the owner of this file.
#include "catalogue/definition_reader.h"
const char *const ConfTypeTable[TYPE_TABLE_ROWS] = {};
const char *const MibdefTypeTable[TYPE_TABLE_ROWS] = {};
const int TypeTableTags[TYPE_TABLE_ROWS] = {};
int ReadDefinitionLine(FILE *, char *) { return 0; }
int ReadMibdefObjects(FILE *, struct variable7 *, int) { return 0; }
int ReadConfObjects(FILE *, struct variable7 *, int) { return 0; }
int ParseTypeName(const char *, const char *const *, const int *, int) { return -1; }
int ReadListedFile(const char *, struct variable7 *, int, bool) { return 0; }
