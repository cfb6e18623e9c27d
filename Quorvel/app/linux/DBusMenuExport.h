#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "platform/SdBus.h"

namespace quorvel {

struct DBusMenuEntry {
    QString text;
    bool separator = false;
    /// Keys shown beside the entry, as Qt names them ("Ctrl+Q").
    QString shortcut;
    bool operator==(const DBusMenuEntry&) const = default;
};

/// A flat menu exported as a dbusmenu ("com.canonical.dbusmenu"), as status-notifier hosts
/// read and show an item's menu: entry ids are 1 and up in order, 0 is the root.
/// Used on the thread that serves its bus (the main loop); `onTriggered` runs inside that
/// bus's dispatch, so it must only queue work.
class DBusMenuExport {
  public:
    /// Serves the menu at `path` on `bus` until destroyed. Returns a negative errno from
    /// `start` when the object cannot be added.
    DBusMenuExport(sd_bus* bus, std::function<void(int index)> onTriggered);
    int start(const char* path);

    /// Replaces the entries; a host that has read the menu is told to read it again.
    void setEntries(std::vector<DBusMenuEntry> entries);

  private:
    static int getProperty(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* userdata,
                           sd_bus_error* error);
    static int onGetLayout(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onGetGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onGetProperty(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onEvent(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onEventGroup(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onAboutToShow(sd_bus_message* call, void* userdata, sd_bus_error* error);
    static int onAboutToShowGroup(sd_bus_message* call, void* userdata, sd_bus_error* error);

    bool isEntry(int id) const { return id >= 1 && id <= static_cast<int>(entries_.size()); }
    /// Appends the `a{sv}` of the node `id` (0: the root).
    int appendProperties(sd_bus_message* message, int id) const;
    /// Appends the `(ia{sv}av)` of the node `id`, with its children to `depth` levels.
    int appendNode(sd_bus_message* message, int id, int depth) const;
    /// Handles a "clicked" event; false for an id that is no entry.
    bool handleEvent(int id, const char* eventId);

    sd_bus* bus_;
    std::function<void(int)> onTriggered_;
    sdbus::Slot slot_;
    std::string path_;
    std::vector<DBusMenuEntry> entries_;
    unsigned revision_ = 1;
};

}  // namespace quorvel
