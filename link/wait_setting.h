// zubXWaitMs: how long the module waits on a subagent, for one exchange and
// for one request as a whole. Read at every load, so a SIGHUP takes a new
// value in.
#pragma once

#include <cstdint>

constexpr const char SETTING_WAIT_MS[] = "zubXWaitMs";
// Net-SNMP managers default to a 1 s timeout, so an agent that gives up on a
// subagent within 0.5 s still answers (noSuchInstance, noSuchObject or an
// error status) before the manager's first retry.
constexpr int LINK_WAIT_MS = 500;
// Below 10 ms a local subagent on a busy host misses the bound for no fault
// of its own; above 10 s every manager has long given up.
constexpr int LINK_WAIT_MS_MIN = 10;
constexpr int LINK_WAIT_MS_MAX = 10000;

// 1 with `*ms` when `text` is a decimal number of milliseconds within the
// range (the lint judges the setting with it too), else 0.
int ParseWaitMs(const char *text, int *ms);
// Reads zubXWaitMs; a value outside LINK_WAIT_MS_MIN..LINK_WAIT_MS_MAX is
// refused with a notice, and the default LINK_WAIT_MS applies.
void ReadWaitSetting();
// The wait bound in force: LINK_WAIT_MS until a load read another.
int LinkWaitMs();
// For tests: sets the bound as a load would have read it.
void SetLinkWaitMs(int ms);
