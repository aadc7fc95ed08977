// The SMIv2 text of the module: header and imports, the MODULE-IDENTITY at
// enterprises.749, the tree, and the conformance statements that make every
// object a member of a group (smilint asks for one).
#pragma once

#include <string>
#include <vector>

#include "tools/zubx-mib/mib_tree.h"

// The node of the conformance statements, { identity 2147483647 }: a
// subMIB this high is unlikely, and one that is defined moves it down to
// the next free number. Net-SNMP prints sub-identifiers from 2^31 on as
// negative numbers, so it stays below.
constexpr uint64_t CONFORMANCE_ARC = 2147483647;

struct MibHeader {
    std::string module;    // ZUBX-MIB
    std::string identity;  // zubxMIB
    std::string date;      // YYYYMMDDHHMMZ
    std::string version;   // of zubx-mib
    std::vector<std::string> files;
};

// The identity's descriptor for a module name: ZUBX-MIB gives zubxMIB, the
// first word in lower case and the others as they are.
std::string IdentityName(const std::string &module);
// The group of a subMIB's objects: zubx22Group.
std::string GroupName(uint64_t submib);
// The names the identity and conformance statements take, a group for each
// subMIB of `objects`: to be claimed in the book before the tree's.
// With notifications, also a notification group for each subMIB that has
// one, and the node of those groups.
void ClaimHeaderNames(const MibHeader &header, const std::vector<DefinedObject> &objects, NameBook *book,
                      const std::vector<NotificationDecl> &notifications = {});
// The group of a subMIB's notifications: zubx22NotificationGroup.
std::string NotificationGroupName(uint64_t submib);

std::string WriteMib(const MibHeader &header, const MibTree &tree);
