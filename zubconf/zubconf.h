/* zubconf: the settings library the module reads its link settings from.
 * Settings live in a plain text file of "key value" lines ("#" starts a
 * comment): ZUBCONF_FILE names it, else /etc/zubconf/zubconf.conf. */
#ifndef ZUBCONF_H
#define ZUBCONF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBCONF_DEFAULT_PATH "/etc/zubconf/zubconf.conf"
#define ZUBCONF_PATH_ENV "ZUBCONF_FILE"
/* The line buffer: line end and terminating zero included, so a line of more
 * than ZUBCONF_LINE_SIZE - 2 characters is judged by its start alone and
 * gives its key no value. */
#define ZUBCONF_LINE_SIZE 256

/* The caller's work record for zubconf_get_netif: 16 bytes, then an IPv4
 * address field (network byte order) that the caller presets. */
struct zubconf_netif {
    unsigned char reserved[16];
    unsigned char address[4];
};

/* Each returns non-zero only when a value was stored through `where`. */
__attribute__((visibility("default"))) int zubconf_get_ushort(const char *key, uint16_t *where);
__attribute__((visibility("default"))) int zubconf_get_netif(const char *key, struct zubconf_netif *work,
                                                             uint32_t *where);
/* The rest of the line naming `key`, blanks at both ends taken off, copied
 * with its terminating zero into `buf` of `size` bytes. A value that does not
 * fit counts as none (and is reported); `buf` is then left unchanged. */
__attribute__((visibility("default"))) int zubconf_get_string(const char *key, char *buf, size_t size);

/* Called for each line of the settings file as the lookups read it: its
 * number from 1; its key, the first word before any "#" (null for a line
 * without one); its value, the rest up to the "#" with blanks at both ends
 * taken off ("" when there is none); and `whole`, zero for a line that did
 * not fit the line buffer, whose key and value then come from its start.
 * The strings live until the call returns. A non-zero result stops reading. */
typedef int (*zubconf_line_observer)(void *context, int number, const char *key, const char *value,
                                     int whole);
/* Reads the settings file `path`, or when it is null the one the lookups
 * read, with the lookups' own line loop, and hands every line to `observer`
 * with `context`. Returns 0 when the file does not open, else 1. Nothing is
 * reported: whether a value is usable is the lookups' to say. */
__attribute__((visibility("default"))) int zubconf_read_lines(const char *path,
                                                              zubconf_line_observer observer, void *context);

#ifdef __cplusplus
}
#endif

#endif
