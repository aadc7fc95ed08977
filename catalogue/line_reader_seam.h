// Test seam of the line reader: whether a load pass is counting bytes.
// Nothing in the module asks; the tests check that every pass ends.
#pragma once

bool DefinitionPassActive();
