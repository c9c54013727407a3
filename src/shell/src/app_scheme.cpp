// The local app address: pages of the asset lookup served on the shell's app scheme. Not a call
// transport: it only answers GETs with the assets.
#include "app_impl.h"
#include "webkit_compat.h"

namespace velmo::shell {

namespace {

std::string mime_type_of(std::string_view path) {
  // The search covers the whole path and the comparison is case-sensitive: "/a.min.js" gives "js",
  // while "/LOGO.PNG" and a path without a dot fall through to application/octet-stream.
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  if (path == "/") path = "/index.html";
  std::optional<std::vector<std::uint8_t>> asset;
  // Without a configured lookup the optional stays empty, so every path ends in the not-found
  // error below.
  if (impl.options.assets) asset = impl.options.assets(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string body(asset->begin(), asset->end());
  // The type is taken from the rewritten path, so a request for "/" is typed text/html through
  // "/index.html".
  compat::respond(request, 200, mime_type_of(path), std::move(body), "");
}

}  // namespace

void App::Impl::install_app_scheme() {
  // The context keeps `this` as a plain pointer with no destroy callback, so the Impl must outlive
  // the requests on this scheme.
  webkit_web_context_register_uri_scheme(web_context, std::string(APP_SCHEME).c_str(), on_app_request, this, nullptr);
}

}  // namespace velmo::shell
