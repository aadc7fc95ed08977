// A RESPONSE's value in the host agent's form: the host type its value-type
// code stands for, and its bytes. The rules live with the link's value
// rules, which also judge a notification's varbinds.
#pragma once

#include "link/protocol/value_rules.h"
