// The tree of the module: one entry per node and per object below the
// enterprise arc, named, in OID order, every parent before its children.
//
// Read this first: SMI allows an object only as a leaf, with its instance
// .0 below it. So a definition ending in .0 (22.3.0) names the instance of
// the object 22.3; a defined OID with other definitions below it is written
// as a plain node under its name; OIDs between the subMIB and an object that
// nothing defines are made-up nodes (zubx22x5); the arc itself, components
// beyond 32 bits and a zero last sub-identifier cannot be written and are
// left out. Each case draws a warning naming the file and line.
#pragma once

#include <string>
#include <vector>

#include "tools/zubx-mib/mib_model.h"
#include "tools/zubx-mib/notification_decl.h"
#include "tools/zubx-mib/smi_names.h"
#include "tools/zubx-mib/smi_syntax.h"

struct MibEntry {
    ArcOid oid;
    bool object;  // OBJECT-TYPE, else an OBJECT IDENTIFIER node or a notification
    std::string name;
    // Objects only.
    SmiSyntax syntax;
    bool writable;
    // Objects and notifications.
    std::string description;
    // Notifications only: the names of its OBJECTS, in order.
    bool notification;
    std::vector<std::string> carried;
};

struct MibTree {
    std::vector<MibEntry> entries;  // in OID order
    std::vector<MibWarning> warnings;
};

// `taken`: the names the rest of the module holds already (identity,
// conformance); the entries' names are claimed in it. `notifications`:
// declarations checked already (CheckNotifications), placed after the
// objects so that their OBJECTS name what is written.
MibTree BuildMibTree(const std::vector<DefinedObject> &objects, NameBook *taken,
                     const std::vector<NotificationDecl> &notifications = {});
