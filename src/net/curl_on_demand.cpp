// libcurl's functions that the program calls, opened on first use (see
// base/on_demand_library.h): the library and its ten dependencies would
// otherwise be loaded before the first window.
#include <curl/curl.h>

#include <cstdarg>

#include "base/on_demand_library.h"

namespace {
ORVANE_ON_DEMAND_LIBRARY(g_curl, "libcurl.so.4");
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_global_init);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_easy_init);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_easy_cleanup);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_easy_perform);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_easy_setopt);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_easy_getinfo);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_easy_strerror);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_free);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_init);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_free);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_addpart);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_name);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_filename);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_type);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_data);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_mime_filedata);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_slist_append);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_slist_free_all);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_url);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_url_cleanup);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_url_get);
ORVANE_ON_DEMAND_FUNCTION(g_curl, curl_url_set);
}  // namespace

// Hidden: the program is linked with --export-dynamic (the web view's link
// line asks for it), and an exported stand-in would stand in for the library
// in every library the process loads.
#pragma GCC visibility push(hidden)
extern "C" {

CURLcode curl_global_init(long flags) { return curl_global_init_from_library.call_or(CURLE_FAILED_INIT, flags); }

CURL* curl_easy_init(void) { return curl_easy_init_from_library.call_or(nullptr); }

// Only a handle the library made reaches the calls below, so their library
// is open; each still checks, as a call the loader could not resolve would
// otherwise end the program.
void curl_easy_cleanup(CURL* curl) { curl_easy_cleanup_from_library.call(curl); }

CURLcode curl_easy_perform(CURL* curl) { return curl_easy_perform_from_library.call_or(CURLE_FAILED_INIT, curl); }

// curl.h's prototypes end their named parameters with an enum, which clang
// warns of before va_start; an enum of an int's size is passed as an int,
// which is what va_start needs.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int));
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument after the option has the type the option's number range
// says (curl.h's CURLOPTTYPE_*), which is how the library itself reads it.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  auto* f = curl_easy_setopt_from_library();
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  // NOLINTNEXTLINE(bugprone-branch-clone): curl_off_t is a long on some platforms only
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = f(curl, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
    result = f(curl, option, va_arg(args, void (*)()));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = f(curl, option, va_arg(args, curl_off_t));
  } else {  // an object's pointer or a blob's
    result = f(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  auto* f = curl_easy_getinfo_from_library();
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = f(curl, info, va_arg(args, void*));
  va_end(args);
  return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
  return curl_easy_strerror_from_library.call_or("libcurl.so.4 could not be opened", code);
}

void curl_free(void* p) { curl_free_from_library.call(p); }

curl_mime* curl_mime_init(CURL* easy) { return curl_mime_init_from_library.call_or(nullptr, easy); }

void curl_mime_free(curl_mime* mime) { curl_mime_free_from_library.call(mime); }

curl_mimepart* curl_mime_addpart(curl_mime* mime) { return curl_mime_addpart_from_library.call_or(nullptr, mime); }

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  return curl_mime_name_from_library.call_or(CURLE_FAILED_INIT, part, name);
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
  return curl_mime_filename_from_library.call_or(CURLE_FAILED_INIT, part, filename);
}

CURLcode curl_mime_type(curl_mimepart* part, const char* mimetype) {
  return curl_mime_type_from_library.call_or(CURLE_FAILED_INIT, part, mimetype);
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t datasize) {
  return curl_mime_data_from_library.call_or(CURLE_FAILED_INIT, part, data, datasize);
}

CURLcode curl_mime_filedata(curl_mimepart* part, const char* filename) {
  return curl_mime_filedata_from_library.call_or(CURLE_FAILED_INIT, part, filename);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  return curl_slist_append_from_library.call_or(nullptr, list, data);
}

void curl_slist_free_all(curl_slist* list) { curl_slist_free_all_from_library.call(list); }

CURLU* curl_url(void) { return curl_url_from_library.call_or(nullptr); }

void curl_url_cleanup(CURLU* handle) { curl_url_cleanup_from_library.call(handle); }

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return curl_url_get_from_library.call_or(CURLUE_BAD_HANDLE, handle, what, part, flags);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return curl_url_set_from_library.call_or(CURLUE_BAD_HANDLE, handle, what, part, flags);
}

}  // extern "C"
#pragma GCC visibility pop
