// The settings file that ZUBCONF_FILE names: said at load when it does not
// open, since the settings library then gives every setting its default
// without a word, and a drop-in naming a file never made looks like it works.
#pragma once

constexpr char SETTINGS_FILE_MISSING[] =
    "zubX: settings file %s named by ZUBCONF_FILE does not open: %s (errno=%d); every setting takes its "
    "default\n";

// Logs SETTINGS_FILE_MISSING (notice) when ZUBCONF_FILE is set, not empty,
// and names no readable regular file. Unset or empty, the library reads its
// default path, whose absence is normal: nothing is said then.
void NoteMissingSettingsFile();
