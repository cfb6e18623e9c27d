/*
 * Answers a menu host's D-Bus calls from a flat list of entries. setEntries swaps the list, raises
 * the revision and signals the change; the host then calls GetLayout, which writes the tree
 * through appendNode and appendProperties. Clicks come back through Event or EventGroup, and both
 * end in handleEvent, which calls onTriggered_ with the entry's index. The static handlers that
 * need the menu get it back from the userdata pointer that start registered. Throughout, r carries
 * the first sd-bus failure, and the steps after it are skipped.
 */
#include "app/linux/DBusMenuExport.h"

#include <QStringList>
#include <cstring>

namespace quorvel {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
constexpr const char* kInvalidId = "com.canonical.dbusmenu.Error.InvalidId";
/// The dbusmenu version this export speaks.
constexpr std::uint32_t kVersion = 3;

/// A dbusmenu label marks its mnemonic with "_", so a literal one is doubled.
std::string labelText(const QString& text) {
    QString label = text;
    label.replace(QLatin1Char('_'), QLatin1String("__"));
    return label.toStdString();
}

int appendStringEntry(sd_bus_message* message, const char* key, const char* value) {
    // In "{sv}" the arguments are the key, then the type string of the variant's content, then the
    // content itself.
    return sd_bus_message_append(message, "{sv}", key, "s", value);
}

int appendBoolEntry(sd_bus_message* message, const char* key, bool value) {
    // sd-bus takes a "b" argument as an int, hence the cast.
    return sd_bus_message_append(message, "{sv}", key, "b", static_cast<int>(value));
}

/// "Ctrl+Q" as dbusmenu's shortcut: one list of key names per chord.
int appendShortcut(sd_bus_message* message, const QString& shortcut) {
    // The containers nest as dictionary entry, variant, list of chords, list of keys. "Ctrl+Q"
    // ends up as the single chord ["Control", "Q"].
    int r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(message, "s", "shortcut");
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'v', "aas");
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'a', "as");
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'a', "s");
    for (QString key : shortcut.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        // dbusmenu has its own names for these two modifiers; the other key names pass through as
        // Qt spells them.
        if (key == QLatin1String("Ctrl")) {
            key = QStringLiteral("Control");
        } else if (key == QLatin1String("Meta")) {
            key = QStringLiteral("Super");
        }
        if (r >= 0)
            r = sd_bus_message_append(message, "s", key.toUtf8().constData());
    }
    // One close for each of the four containers opened above, innermost first. A new nesting level
    // needs this count raised too.
    for (int i = 0; i < 4 && r >= 0; ++i) {
        r = sd_bus_message_close_container(message);
    }
    return r;
}

}  // namespace

DBusMenuExport::DBusMenuExport(sd_bus* bus, std::function<void(int index)> onTriggered)
    : bus_(bus), onTriggered_(std::move(onTriggered)) {}

// Registers the menu object with `this` as userdata, so the export must stay at the same address
// while it is served. The vtable is static because sd-bus keeps pointing to it after the call.
int DBusMenuExport::start(const char* path) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &DBusMenuExport::onGetLayout, 0),
        SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})",
                      &DBusMenuExport::onGetGroupProperties, 0),
        SD_BUS_METHOD("GetProperty", "is", "v", &DBusMenuExport::onGetProperty, 0),
        SD_BUS_METHOD("Event", "isvu", "", &DBusMenuExport::onEvent, 0),
        SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &DBusMenuExport::onEventGroup, 0),
        SD_BUS_METHOD("AboutToShow", "i", "b", &DBusMenuExport::onAboutToShow, 0),
        SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &DBusMenuExport::onAboutToShowGroup, 0),
        SD_BUS_PROPERTY("Version", "u", &DBusMenuExport::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", &DBusMenuExport::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", &DBusMenuExport::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", &DBusMenuExport::getProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END,
    };
    // Kept as a copy because later LayoutUpdated signals must name the same path.
    path_ = path;
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_object_vtable(bus_, &slot, path, kInterface, vtable, this);
    // A set slot_ also tells setEntries that the object is on the bus. After a failed add it stays
    // null, and no signal is sent.
    slot_.reset(slot);
    return r;
}

void DBusMenuExport::setEntries(std::vector<DBusMenuEntry> entries) {
    // An equal list leaves the revision alone, so callers may pass the same menu repeatedly
    // without making the host read it again.
    if (entries == entries_) {
        return;
    }
    entries_ = std::move(entries);
    // Raised before the signal, so that the signal and the GetLayout that follows carry the same
    // new number. Before start only the number changes.
    ++revision_;
    if (slot_) {
        // The last argument is the parent whose layout changed; 0 is the root, which means the
        // whole menu.
        sd_bus_emit_signal(bus_, path_.c_str(), kInterface, "LayoutUpdated", "ui", revision_, 0);
    }
}

int DBusMenuExport::getProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                const char* property, sd_bus_message* reply, void* /*userdata*/,
                                sd_bus_error* /*error*/) {
    if (std::strcmp(property, "Version") == 0) {
        return sd_bus_message_append(reply, "u", kVersion);
    }
    if (std::strcmp(property, "TextDirection") == 0) {
        return sd_bus_message_append(reply, "s", "ltr");
    }
    if (std::strcmp(property, "Status") == 0) {
        return sd_bus_message_append(reply, "s", "normal");
    }
    // IconThemePath is the one registered property left at this point; a count of 0 writes an
    // empty array.
    return sd_bus_message_append(reply, "as", 0);
}

// The id must be 0 or a valid entry, because it indexes entries_ without a check here. Callers
// test it with isEntry or count within the list.
int DBusMenuExport::appendProperties(sd_bus_message* message, int id) const {
    int r = sd_bus_message_open_container(message, 'a', "{sv}");
    if (id == 0) {
        // Tells the host that the root has children to show; the entries themselves never carry
        // this key.
        if (r >= 0)
            r = appendStringEntry(message, "children-display", "submenu");
    } else {
        // Ids start at 1 because 0 is the root, so id 1 is entries_[0].
        const DBusMenuEntry& entry = entries_[static_cast<std::size_t>(id - 1)];
        if (entry.separator) {
            if (r >= 0)
                r = appendStringEntry(message, "type", "separator");
        } else {
            if (r >= 0)
                r = appendStringEntry(message, "label", labelText(entry.text).c_str());
            if (r >= 0 && !entry.shortcut.isEmpty())
                r = appendShortcut(message, entry.shortcut);
        }
        if (r >= 0)
            r = appendBoolEntry(message, "enabled", true);
        if (r >= 0)
            r = appendBoolEntry(message, "visible", true);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(message);
    return r;
}

// Writes one node as id, properties and children, calling itself once for each child of the root.
int DBusMenuExport::appendNode(sd_bus_message* message, int id, int depth) const {
    int r = sd_bus_message_open_container(message, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(message, "i", id);
    if (r >= 0)
        r = appendProperties(message, id);
    if (r >= 0)
        r = sd_bus_message_open_container(message, 'a', "v");
    // Only the root has children. Depth 0 lists none, a negative depth means no limit and is
    // passed on unchanged, and a positive one counts down: depth 1 lists the entries and calls
    // each with 0.
    if (id == 0 && depth != 0) {
        for (int child = 1; child <= static_cast<int>(entries_.size()) && r >= 0; ++child) {
            // Each child travels inside a variant, since a D-Bus signature cannot contain itself.
            r = sd_bus_message_open_container(message, 'v', "(ia{sv}av)");
            if (r >= 0)
                r = appendNode(message, child, depth < 0 ? depth : depth - 1);
            if (r >= 0)
                r = sd_bus_message_close_container(message);
        }
    }
    // Closes the child array first and the node's struct after it; an entry gets here with an
    // empty array.
    if (r >= 0)
        r = sd_bus_message_close_container(message);
    if (r >= 0)
        r = sd_bus_message_close_container(message);
    return r;
}

int DBusMenuExport::onGetLayout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const auto* self = static_cast<const DBusMenuExport*>(userdata);
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r < 0) {
        return r;
    }
    if (parent != 0 && !self->isEntry(parent)) {
        // sd_bus_error_set returns a negative errno, and sd-bus answers the caller with the error
        // that was filled in.
        return sd_bus_error_set(error, kInvalidId, "No such menu entry");
    }
    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) {
        return r;
    }
    // Holds the reply so that it is released on whichever path leaves the function; raw is only
    // used to fill it.
    sdbus::Message reply(raw);
    r = sd_bus_message_append(raw, "u", self->revision_);
    if (r >= 0)
        r = self->appendNode(raw, parent, depth);
    // With a null bus, sd-bus sends on the bus the message belongs to.
    if (r >= 0)
        r = sd_bus_send(nullptr, raw, nullptr);
    return r;
}

int DBusMenuExport::onGetGroupProperties(sd_bus_message* call, void* userdata,
                                         sd_bus_error* /*error*/) {
    const auto* self = static_cast<const DBusMenuExport*>(userdata);
    const std::int32_t* ids = nullptr;
    std::size_t size = 0;
    // The array is not copied: ids points into the call message, and size counts bytes, so 12
    // bytes are 3 ids.
    int r = sd_bus_message_read_array(call, 'i', reinterpret_cast<const void**>(&ids), &size);
    if (r < 0) {
        return r;
    }
    std::vector<int> wanted(ids, ids + size / sizeof(std::int32_t));
    // An empty request stands for all nodes, the root included: with three entries the ids are 0
    // to 3.
    if (wanted.empty()) {
        for (int id = 0; id <= static_cast<int>(self->entries_.size()); ++id) {
            wanted.push_back(id);
        }
    }
    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) {
        return r;
    }
    sdbus::Message reply(raw);
    r = sd_bus_message_open_container(raw, 'a', "(ia{sv})");
    for (const int id : wanted) {
        // An unknown id is left out of the reply and does not fail the call. After an sd-bus error
        // the remaining ids are passed over as well.
        if (r < 0 || (id != 0 && !self->isEntry(id))) {
            continue;
        }
        r = sd_bus_message_open_container(raw, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(raw, "i", id);
        if (r >= 0)
            r = self->appendProperties(raw, id);
        if (r >= 0)
            r = sd_bus_message_close_container(raw);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(raw);
    if (r >= 0)
        r = sd_bus_send(nullptr, raw, nullptr);
    return r;
}

int DBusMenuExport::onGetProperty(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const auto* self = static_cast<const DBusMenuExport*>(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(call, "is", &id, &name);
    if (r < 0) {
        return r;
    }
    if (!self->isEntry(id)) {
        return sd_bus_error_set(error, kInvalidId, "No such menu entry");
    }
    const DBusMenuEntry& entry = self->entries_[static_cast<std::size_t>(id - 1)];
    // The label is escaped just as in appendProperties, so a host sees the same text whichever
    // call it uses.
    if (std::strcmp(name, "label") == 0 && !entry.separator) {
        return sd_bus_reply_method_return(call, "v", "s", labelText(entry.text).c_str());
    }
    if (std::strcmp(name, "type") == 0 && entry.separator) {
        return sd_bus_reply_method_return(call, "v", "s", "separator");
    }
    if (std::strcmp(name, "enabled") == 0 || std::strcmp(name, "visible") == 0) {
        // Constant for each entry, matching what appendProperties writes.
        return sd_bus_reply_method_return(call, "v", "b", 1);
    }
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "No such property");
}

// The result says whether the id exists, not whether something ran: a click on a separator or an
// event other than "clicked" still returns true.
bool DBusMenuExport::handleEvent(int id, const char* eventId) {
    if (!isEntry(id)) {
        return false;
    }
    if (std::strcmp(eventId, "clicked") == 0 &&
        !entries_[static_cast<std::size_t>(id - 1)].separator && onTriggered_) {
        // Back from the 1-based id to the caller's index: id 1 triggers index 0.
        onTriggered_(id - 1);
    }
    return true;
}

int DBusMenuExport::onEvent(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DBusMenuExport*>(userdata);
    std::int32_t id = 0;
    const char* eventId = nullptr;
    // The event's data and timestamp stay unread, as nothing here uses them.
    const int r = sd_bus_message_read(call, "is", &id, &eventId);
    if (r < 0) {
        return r;
    }
    if (!self->handleEvent(id, eventId)) {
        return sd_bus_error_set(error, kInvalidId, "No such menu entry");
    }
    return sd_bus_reply_method_return(call, "");
}

int DBusMenuExport::onEventGroup(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<DBusMenuExport*>(userdata);
    std::vector<std::int32_t> unknown;
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    while (r >= 0) {
        // Gives a positive value for a further event, 0 at the end of the array and a negative one
        // on failure. A normal end therefore leaves r at 0, and the check after the loop returns
        // only on failure.
        r = sd_bus_message_enter_container(call, 'r', "isvu");
        if (r <= 0) {
            break;
        }
        std::int32_t id = 0;
        const char* eventId = nullptr;
        r = sd_bus_message_read(call, "is", &id, &eventId);
        // The data and timestamp have to be skipped, because sd-bus refuses to leave a container
        // that still has unread members.
        if (r >= 0)
            r = sd_bus_message_skip(call, "vu");
        if (r >= 0)
            r = sd_bus_message_exit_container(call);
        // An unknown id is noted for the reply, and the events after it are still handled.
        if (r >= 0 && !self->handleEvent(id, eventId)) {
            unknown.push_back(id);
        }
    }
    if (r < 0) {
        return r;
    }
    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) {
        return r;
    }
    sdbus::Message reply(raw);
    // The length is given in bytes; with no unknown ids this appends an empty array.
    r = sd_bus_message_append_array(raw, 'i', unknown.data(),
                                    unknown.size() * sizeof(std::int32_t));
    if (r >= 0)
        r = sd_bus_send(nullptr, raw, nullptr);
    return r;
}

int DBusMenuExport::onAboutToShow(sd_bus_message* call, void* /*userdata*/,
                                  sd_bus_error* /*error*/) {
    // The entries never change while the menu is open: nothing to update.
    return sd_bus_reply_method_return(call, "b", 0);
}

int DBusMenuExport::onAboutToShowGroup(sd_bus_message* call, void* /*userdata*/,
                                       sd_bus_error* /*error*/) {
    // The two zeros are array lengths: no menu needs an update, and no id is reported as unknown.
    return sd_bus_reply_method_return(call, "aiai", 0, 0);
}

}  // namespace quorvel
