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

#ifdef __cplusplus
}
#endif

#endif
