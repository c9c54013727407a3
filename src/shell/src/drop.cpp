// The shell's own handling of files dropped onto a web view. When a window has it on,
// drags that carry a URI list are taken away from the page: the drop's files are sent to
// that web view as the event "velmo://drag-drop" with {"paths": [...]} (local files only).
// When it is off, nothing is connected and the page sees its own drag-and-drop events.
#include "app_impl.h"

namespace velmo::shell {

namespace {

constexpr const char* URI_LIST = "text/uri-list";
constexpr const char* DROP_EVENT = "velmo://drag-drop";

bool carries_uri_list(GtkWidget* widget, GdkDragContext* context) {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  const GdkAtom found = gtk_drag_dest_find_target(widget, context, targets);
  gtk_target_list_unref(targets);
  return found != GDK_NONE && found == gdk_atom_intern_static_string(URI_LIST);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_uri_list(widget, context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (carries_uri_list(widget, context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!carries_uri_list(widget, context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  static_cast<WindowRecord*>(data)->taking_drop = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (!record->taking_drop) return;
  record->taking_drop = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");

  nlohmann::json paths = nlohmann::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.push_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  record->impl->deliver_event(*record, DROP_EVENT, nlohmann::json{{"paths", std::move(paths)}});
}

}  // namespace

void install_drop_handler(WindowRecord& record) {
  if (!record.drag_drop_handler) return;
  GtkWidget* widget = GTK_WIDGET(record.webview);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), &record);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), &record);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), &record);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), &record);
}

}  // namespace velmo::shell
