/*
 * Checks the data the application starts with: which page commands are granted to which windows,
 * the compressed page files, and the window and identity settings. The grant tests count the
 * default table's entries, then try it by command, window label and page origin. The asset tests
 * compress small files into a table of their own to follow a path through resolve_asset to
 * decompressed bytes, then check that the embedded table unpacks to its recorded sizes. That
 * embedded table is also what the application context is built from.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <map>

#include "context/app_context.h"
#include "context/asset_table.h"
#include "context/command_grants.h"

namespace orvane {
namespace {

TEST(CommandGrants, TheResolvedSetHoldsTheGrantedCommands) {
  const CommandGrantTable table = default_command_grants();
  ASSERT_EQ(table.commands().size(), 101u);
  std::map<std::string, std::size_t> per_service;
  for (const auto& c : table.commands()) {
    // Skips the seven characters of "plugin:" and stops at the bar: in
    // "plugin:window|is_maximized" the bar is at 13, so six characters, "window", remain.
    const std::string service = c.name.substr(7, c.name.find('|') - 7);
    ++per_service[service];
    EXPECT_EQ(c.grants.size(), c.name == "plugin:window|is_maximized" ? 2u : 1u) << c.name;
    for (const auto& g : c.grants) {
      EXPECT_EQ(g.windows, (std::vector<std::string>{"capture", "drag-token", "settings"}));
      EXPECT_TRUE(g.local_only);
    }
  }
  // The counts add up to the 101 above. Comparing the whole map also catches a service that is new
  // or has gone.
  EXPECT_EQ(per_service, (std::map<std::string, std::size_t>{{"app", 8},
                                                             {"event", 4},
                                                             {"image", 5},
                                                             {"menu", 22},
                                                             {"path", 8},
                                                             {"resources", 1},
                                                             {"tray", 12},
                                                             {"updater", 4},
                                                             {"webview", 4},
                                                             {"window", 33}}));
}

TEST(CommandGrants, LabelTimesCommand) {
  const CommandGrantTable table = default_command_grants();
  const std::vector<std::string> labels = {"settings", "capture", "drag-token"};
  for (const std::string name : {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:updater|check",
                                 "plugin:window|is_maximized", "plugin:event|listen", "plugin:event|unlisten",
                                 "plugin:window|internal_toggle_maximize", "plugin:window|close"}) {
    for (const auto& label : labels) EXPECT_TRUE(table.allows(name, label, true)) << name << " " << label;
    EXPECT_FALSE(table.allows(name, "fourth", true)) << name;
    EXPECT_FALSE(table.allows(name, "settings", false)) << name << " from a remote page";
    // Labels are matched with their case, so a renamed window loses its commands unless the grants
    // follow.
    EXPECT_FALSE(table.allows(name, "Settings", true));
  }
  // Refused for all three windows. Near misses are included: a trailing blank, a bare
  // "plugin:window|" and an application command, which has no entry in this table.
  for (const std::string name :
       {"plugin:window|set_size", "plugin:window|hide", "plugin:window|set_always_on_top", "plugin:dialog|open",
        "plugin:dialog|message", "plugin:autostart|enable", "plugin:global-shortcut|register", "plugin:app|app_hide",
        "plugin:webview|set_webview_zoom", "plugin:window|minimize ", "plugin:window|", "save_settings"}) {
    for (const auto& label : labels) EXPECT_FALSE(table.allows(name, label, true)) << name;
  }
  EXPECT_TRUE(is_service_command("plugin:window|minimize"));
  EXPECT_FALSE(is_service_command("save_settings"));
}

// A star also matches nothing, and a question mark takes exactly one character: in "dag-token" it
// takes the a, leaving "g-token" to match "ag-*", which fails.
TEST(CommandGrants, WindowPatternsAreGlobs) {
  EXPECT_TRUE(glob_matches("capture", "capture"));
  EXPECT_FALSE(glob_matches("capture", "capture2"));
  EXPECT_TRUE(glob_matches("cap*", "capture"));
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("d?ag-*", "drag-token"));
  EXPECT_FALSE(glob_matches("d?ag-*", "dag-token"));
}

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  // Goes in as the buffer's capacity and comes back as the number of bytes written; the buffer is
  // then cut to that size so that no unused tail is taken for part of the stream.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Owns the compressed bytes that the entries point into, so it must outlive the use of a table
// made from it. Entries are filled after all files are in place, and have to be rebuilt when files
// change.
struct TestTable {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<AssetEntry> entries;
  using Contents = std::vector<std::pair<std::string, std::string>>;
  explicit TestTable(const Contents& contents) {
    for (const auto& [key, text] : contents) files.emplace_back(key, compress(text));
    for (const auto& [key, data] : files) entries.push_back({key, data.data(), data.size(), 0});
  }
  AssetTable table() const { return AssetTable(entries); }
};

// Gives a missing asset a text of its own, so it can't be mistaken for an empty file.
std::string text_of(const std::optional<ResolvedAsset>& a) {
  return a ? std::string(a->bytes.begin(), a->bytes.end()) : "<none>";
}

TEST(AssetTable, ResolverFallsBackToTheIndexPage) {
  const std::string big(100000, 'z');  // several 4096-byte steps each way
  TestTable t(TestTable::Contents{{"/index.html", "INDEX"},
                                  {"/assets/app.js", "JS"},
                                  {"/about.html", "ABOUT"},
                                  {"/docs/index.html", "DOCS"},
                                  {"/a b.txt", "SPACED"},
                                  {"/big.bin", big}});
  const AssetTable table = t.table();
  // A path may lack its leading slash, its .html ending or its /index.html, and percent escapes
  // are decoded, %2F into a separator included. Case still counts, and a doubled slash is not
  // collapsed: those paths match no file and get the index page, as any unknown page path here
  // does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "INDEX"},
      {"", "INDEX"},
      {"/index.html", "INDEX"},
      {"index.html", "INDEX"},
      {"/assets/app.js", "JS"},
      {"/about", "ABOUT"},
      {"/docs", "DOCS"},
      {"/missing/page", "INDEX"},
      {"/a%20b.txt", "SPACED"},
      {"/assets%2Fapp.js", "JS"},
      {"/ASSETS/app.js", "INDEX"},
      {"//assets/app.js", "INDEX"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(text_of(resolve_asset(table, path)), expected) << path;
  // Both results are kept alive, so differing addresses prove separate buffers.
  auto one = resolve_asset(table, "/big.bin");
  auto two = resolve_asset(table, "/big.bin");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->bytes.size(), big.size());
  EXPECT_EQ(one->bytes, two->bytes);
  EXPECT_NE(one->bytes.data(), two->bytes.data());  // decompressed anew
  EXPECT_EQ(resolve_asset(table, "/assets\\app.js")->key, "/assets/app.js");
}

TEST(AssetTable, LookupIsExactAndDamagedStreamsGiveNothing) {
  TestTable t(TestTable::Contents{{"/index.html", "INDEX"}});
  t.files.push_back({"/broken.js", {0x1b, 0xff, 0x00, 0x12}});
  auto truncated = compress(std::string(5000, 'q'));
  // Half a stream may still decode to some bytes; the lookup must give nothing rather than a
  // partial file.
  truncated.resize(truncated.size() / 2);
  t.files.push_back({"/truncated.js", truncated});
  // The constructor's entries know nothing of the two files added since, and their pointers should
  // not be relied on after the list has grown.
  t.entries.clear();
  for (const auto& [key, data] : t.files) t.entries.push_back({key, data.data(), data.size(), 0});
  const AssetTable table = t.table();
  EXPECT_FALSE(table.lookup("/Index.html"));
  EXPECT_FALSE(table.lookup("index.html"));
  EXPECT_FALSE(table.lookup("/broken.js"));
  EXPECT_FALSE(table.lookup("/truncated.js"));
  // The key exists, so its damage is not hidden behind the index page, although this table has
  // one.
  EXPECT_FALSE(resolve_asset(table, "/broken.js"));

  // With no index page in the table, the fallback itself finds nothing.
  TestTable empty(TestTable::Contents{{"/app.js", "JS"}});
  EXPECT_FALSE(resolve_asset(empty.table(), "/nothing"));
}

TEST(AssetTable, EmbeddedTableServesThePage) {
  const AssetTable& table = embedded_asset_table();
  ASSERT_TRUE(table.find("/index.html"));
  for (const auto& e : table.entries()) {
    auto bytes = table.lookup(e.key);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(bytes->size(), e.original_size) << e.key;
  }
  const std::string page = text_of(resolve_asset(table, "/index.html"));
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(mime_type_for("/assets/x.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index.js"), "text/javascript");
}

TEST(AppContext, WindowDefinitionsAndIdentity) {
  const AppContext ctx = build_app_context(embedded_asset_table());
  EXPECT_EQ(ctx.product_name, "Orvane");
  EXPECT_EQ(ctx.identifier, "app.orvane.desktop");
  EXPECT_EQ(ctx.package.version, (SemanticVersion{0, 1, 18}));
  // Fatal on a mismatch, since the lines below index the three windows by position.
  ASSERT_EQ(ctx.windows.size(), 3u);
  const auto& s = ctx.windows[0];
  EXPECT_EQ(s.label, "settings");
  EXPECT_EQ(s.url, "index.html");
  EXPECT_EQ(s.width, 980);
  EXPECT_EQ(s.height, 760);
  EXPECT_EQ(s.min_width, 760);
  EXPECT_EQ(s.min_height, 620);
  EXPECT_TRUE(s.resizable && s.center && !s.transparent && !s.always_on_top && !s.skip_taskbar);
  const auto& c = ctx.windows[1];
  EXPECT_EQ(c.label, "capture");
  EXPECT_EQ(c.url, "index.html?view=capture");
  EXPECT_EQ(c.width, 298);
  EXPECT_EQ(c.height, 120);
  EXPECT_TRUE(c.transparent && c.always_on_top && c.skip_taskbar && !c.resizable && !c.drag_drop_enabled);
  const auto& d = ctx.windows[2];
  EXPECT_EQ(d.label, "drag-token");
  EXPECT_EQ(d.url, "index.html?view=drag-token");
  EXPECT_EQ(d.width, 64);
  // The minimum width is optional, and this window sets none.
  EXPECT_FALSE(d.min_width);
  EXPECT_TRUE(d.transparent && d.always_on_top && d.skip_taskbar && d.drag_drop_enabled);
  for (const auto& w : ctx.windows) {
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_EQ(w.title, "Orvane");
  }
  // Four bytes a pixel, so 4096 bytes are 1024 pixels, as in a 32 by 32 icon.
  EXPECT_EQ(ctx.default_icon.width * ctx.default_icon.height * 4, 4096u);
  EXPECT_EQ(ctx.updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_TRUE(ctx.updater["endpoints"][0].get<std::string>().ends_with("/releases/latest/download/latest.json"));
}

// Exactly three plain numbers are accepted: too few or too many parts, a leading zero as in
// "01.1.1", a sign or a trailing blank all give nothing.
TEST(AppContext, VersionParsing) {
  EXPECT_EQ(parse_semantic_version("0.1.18"), (SemanticVersion{0, 1, 18}));
  for (const char* bad : {"", "0.1", "0.1.18.1", "01.1.1", "a.b.c", "0.1.18 ", "-1.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvane
