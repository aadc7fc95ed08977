// The catalogue layer's record and its reset.
#include "catalogue/catalogue_state.h"

#include <cstring>

CatalogueState g_catalogue;

void ResetCatalogueState() { memset(&g_catalogue, 0, sizeof g_catalogue); }
