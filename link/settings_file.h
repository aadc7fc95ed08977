// The settings file that ZUBCONF_FILE names: said at load when it does not
// open, since the settings library then gives every setting its default
// without a word, and a drop-in naming a file never made looks like it works.
#pragma once

constexpr char SETTINGS_FILE_MISSING[] =
    "zubX: settings file %s named by ZUBCONF_FILE does not open: %s (errno=%d); every setting takes its "
    "default\n";

constexpr char SETTINGS_FILE_REFUSED[] =
    "zubX: settings file %s is not read: %s; every setting takes its default\n";

// Once per load, before any setting is looked up: when the settings file
// (ZUBCONF_FILE, else the library's default path) can have been written by a
// user other than root or snmpd's (the file, a directory above it, a symlink
// on the way), logs SETTINGS_FILE_REFUSED (warning) and sets
// g_link.settingsRefused, so that every setting takes its default.
// Otherwise logs SETTINGS_FILE_MISSING (notice) when ZUBCONF_FILE is set, not empty,
// and names no readable regular file. Unset or empty, the library reads its
// default path, whose absence is normal: nothing is said then.
void NoteMissingSettingsFile();
