/*
 * Saves, loads and lists API keys through real files in a temporary folder and checks the bytes,
 * modes and error texts that result. A key goes from save_secret through the protector, which
 * seals it with a user key kept in another folder, into a file under the secrets folder;
 * load_api_key and the status calls take the same way back. The tests spoil one link of that path,
 * such as a mode, a file type, a byte or the user key, and look at what the next call reports and
 * leaves on disk.
 */
#include "services/api_key_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/fifo.h"
#include "services/services_test_support.h"

namespace orvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Members are built in the order they stand here: paths needs dir, and protector needs paths, so
// moving one up would use a member before it exists.
class ApiKeyStore : public ::testing::Test {
 protected:
  TempDir dir;
  AppPaths paths = testing::paths_in(dir);
  SodiumKeyProtector protector{*user_key_file_path(paths)};
  std::filesystem::path data = dir / "roaming" / "app.orvane.desktop";

  std::filesystem::path key_file(const std::string& name) { return data / "secrets" / (name + "-api-key.bin"); }
  // The earlier folders are siblings of the data folder under the same roaming folder, which is
  // where a test plants keys for the store to copy in.
  std::filesystem::path earlier(const std::string& folder, const std::string& name) {
    return dir / "roaming" / folder / "secrets" / (name + "-api-key.bin");
  }
  // Follows links, so a linked path gives the target's mode. When stat fails, st stays zeroed and
  // the result is 0, which matches none of the modes expected here. The mask keeps the set-id and
  // sticky bits too, so a stray one fails the comparison.
  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st{};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(ApiKeyStore, RoundTripTrimsAndProtectsTheFiles) {
  // The ideographic space U+3000 has to be trimmed along with the ASCII blanks, as a Japanese
  // input method can leave one behind a pasted key.
  ASSERT_TRUE(save_secret(paths, protector, "soniox", " \t sk-soniox-123\u3000\n"));
  auto file = key_file("soniox");
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(*user_key_file_path(paths)), 0600u);
  EXPECT_EQ(mode_of(user_key_file_path(paths)->parent_path()), 0700u);
  // The plain key must not be readable in the sealed bytes, so a store that wrote it as it is
  // would fail here even though loading worked.
  EXPECT_EQ(read_file(file).find("sk-soniox"), std::string::npos);

  EXPECT_EQ(load_api_key(paths, protector, "soniox"), "sk-soniox-123");
  // The JSON text is compared whole, so the order of the three names counts as well as their
  // values.
  EXPECT_EQ(get_secret_status(paths, protector).dump(), R"({"openrouter":false,"compatible":false,"soniox":true})");

  // The same key twice: different bytes (fresh nonce), both saves succeed.
  auto first = read_file(file);
  ASSERT_TRUE(save_secret(paths, protector, "soniox", "sk-soniox-123"));
  EXPECT_NE(read_file(file), first);
  ASSERT_TRUE(save_secret(paths, protector, "openrouter", "or-1"));
  ASSERT_TRUE(save_secret(paths, protector, "compatible", "c-1"));
  EXPECT_EQ(read_secret_status(paths, protector), (SecretStatus{true, true, true}));
  // No temporary file is left beside the keys.
  int files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(file.parent_path())) ++files;
  // One file for each of the three keys saved. The user key does not count, as it lives in another
  // folder.
  EXPECT_EQ(files, 3);
}

TEST_F(ApiKeyStore, LooseFoldersAreTightenedBeforeAKeyIsWritten) {
  auto secrets = key_file("soniox").parent_path();
  auto keyring = user_key_file_path(paths)->parent_path();
  // An explicit chmod gives 0777 whatever the umask is; the mode that create_directories leaves
  // depends on it.
  for (const auto& folder : {secrets, keyring}) {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  }
  // This first save needs both folders, one for the user key and one for the sealed key, so a
  // single call has to tighten the two of them.
  ASSERT_TRUE(save_secret(paths, protector, "soniox", "sk-1"));
  EXPECT_EQ(mode_of(secrets), 0700u);
  EXPECT_EQ(mode_of(keyring), 0700u);

  // Loosened again after the user key exists: the next key still tightens it.
  ASSERT_EQ(::chmod(secrets.c_str(), 0755), 0);
  ASSERT_TRUE(save_secret(paths, protector, "openrouter", "or-1"));
  EXPECT_EQ(mode_of(secrets), 0700u);
  EXPECT_EQ(load_api_key(paths, protector, "soniox"), "sk-1");
}

// Reading must repair modes as much as writing does, since a restored copy may be read for a long
// time before a new key is saved.
TEST_F(ApiKeyStore, LooseFilesOfACopiedDataFolderAreTightenedBeforeAKeyIsUsed) {
  ASSERT_TRUE(save_secret(paths, protector, "soniox", "sk-1"));
  const auto user_key = *user_key_file_path(paths);
  const auto sealed = key_file("soniox");
  // As a copy without modes leaves them.
  auto loosen = [&] {
    // An ASSERT inside the lambda leaves just the lambda, not the test; the mode checks after the
    // use still run.
    for (const auto& folder : {user_key.parent_path(), sealed.parent_path()})
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    for (const auto& file : {user_key, sealed}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  };
  struct Use {
    const char* name;
    std::function<void()> run;
  } uses[] = {
      {"a status read", [&] { EXPECT_TRUE(read_secret_status(paths, protector).stored("soniox")); }},
      {"a load", [&] { EXPECT_EQ(load_api_key(paths, protector, "soniox"), "sk-1"); }},
      {"a save", [&] { EXPECT_TRUE(save_secret(paths, protector, "soniox", "sk-1")); }},
  };
  // Modes are loosened again before each use. Otherwise the first one would repair them and the
  // later ones would pass without doing anything.
  for (const auto& use : uses) {
    SCOPED_TRACE(use.name);
    loosen();
    use.run();
    EXPECT_EQ(mode_of(user_key.parent_path()), 0700u);
    EXPECT_EQ(mode_of(user_key), 0600u);
    EXPECT_EQ(mode_of(sealed.parent_path()), 0700u);
    EXPECT_EQ(mode_of(sealed), 0600u);
  }

  // A key file the user linked in from elsewhere is read, and what the link
  // names keeps its modes.
  const auto elsewhere = dir / "elsewhere" / "openrouter.bin";
  // Sealed with the fixture's own user key, so that the load through the link can succeed and the
  // unchanged mode is the point left to check.
  write_file(elsewhere, *protector.protect("or-linked"));
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
  std::filesystem::create_symlink(elsewhere, key_file("openrouter"));
  EXPECT_EQ(load_api_key(paths, protector, "openrouter"), "or-linked");
  EXPECT_EQ(mode_of(elsewhere), 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(key_file("openrouter")));
}

// Opening a FIFO for reading normally blocks until a writer appears, so a plain open of a planted
// one would hang the caller. The paths in braces are the FIFOs the call must not wait on.
TEST_F(ApiKeyStore, FifosAndOversizedFilesInPlaceOfKeys) {
  using testing::returns_without_waiting_on;
  ASSERT_TRUE(save_secret(paths, protector, "openrouter", "or-kept"));
  const auto user_key = *user_key_file_path(paths);

  // A FIFO for one key file: that key counts as not stored, the others read.
  testing::make_fifo(key_file("soniox"));
  SecretStatus status;
  ASSERT_TRUE(returns_without_waiting_on({key_file("soniox")}, [&] { status = read_secret_status(paths, protector); }));
  // The fields stand in the order openrouter, compatible, soniox: the first is stored, the second
  // was never saved and the third is the FIFO.
  EXPECT_EQ(status, (SecretStatus{true, false, false}));
  std::expected<std::string, std::string> loaded;
  ASSERT_TRUE(
      returns_without_waiting_on({key_file("soniox")}, [&] { loaded = load_api_key(paths, protector, "soniox"); }));
  EXPECT_EQ(loaded.error(), "暗号化したAPIキーを読み込めませんでした: Invalid argument (os error 22)");
  EXPECT_TRUE(testing::is_fifo(key_file("soniox")));

  // A FIFO for the user key: nothing decrypts, nothing waits, and no new
  // user key takes its place.
  const auto moved_key = dir / "user.key";
  // Moved aside rather than deleted: the key saved at the top is sealed with it, and the last
  // check of this test has to decrypt that key again.
  std::filesystem::rename(user_key, moved_key);
  testing::make_fifo(user_key);
  ASSERT_TRUE(returns_without_waiting_on({key_file("soniox"), user_key},
                                         [&] { status = read_secret_status(paths, protector); }));
  // The openrouter file is intact at this point and still counts as not stored. The status tells
  // whether a key can be decrypted, not whether its file exists.
  EXPECT_EQ(status, (SecretStatus{}));
  std::expected<void, std::string> saved;
  ASSERT_TRUE(returns_without_waiting_on({key_file("soniox"), user_key},
                                         [&] { saved = save_secret(paths, protector, "compatible", "c"); }));
  ASSERT_FALSE(saved);
  // Compared by its start alone, because the text goes on after the common part.
  EXPECT_TRUE(saved.error().starts_with(kKeyProtectionError)) << saved.error();
  EXPECT_TRUE(testing::is_fifo(user_key));
  std::filesystem::remove(user_key);
  std::filesystem::rename(moved_key, user_key);

  // A key file far beyond any key is not read; a key that would make one is
  // refused before the stored one is touched.
  std::filesystem::remove(key_file("soniox"));
  {
    int fd = ::open(key_file("soniox").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending the empty file gives it a size one byte over the limit without writing that many
    // bytes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kKeyFileByteLimit) + 1), 0);
    ::close(fd);
  }
  EXPECT_EQ(load_api_key(paths, protector, "soniox").error(),
            "暗号化したAPIキーを読み込めませんでした: File too large (os error 27)");
  // The plain key is exactly as long as the largest readable file, and sealing adds at least a
  // nonce, so the sealed form cannot fit.
  auto huge = save_secret(paths, protector, "openrouter", std::string(kKeyFileByteLimit, 'k'));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "APIキーが長すぎます。");
  EXPECT_EQ(load_api_key(paths, protector, "openrouter"), "or-kept");
}

// Names must match exactly: case counts and blanks are not trimmed, so " soniox" is unknown
// although a value with such blanks would be accepted. A value that trims to nothing is refused,
// and it does not act as a request to delete.
TEST_F(ApiKeyStore, Refusals) {
  ASSERT_TRUE(save_secret(paths, protector, "openrouter", "kept"));
  struct Case {
    const char* key;
    const char* value;
    const char* error;
  } cases[] = {
      {"Openrouter", "x", "不明なAPIキーです。"},
      {"openai", "x", "不明なAPIキーです。"},
      {"", "x", "不明なAPIキーです。"},
      {" soniox", "x", "不明なAPIキーです。"},
      {"openrouter", "", "APIキーを入力してください。"},
      {"openrouter", " \t\r\n ", "APIキーを入力してください。"},
      {"openrouter", "\u3000\u3000", "APIキーを入力してください。"},
  };
  for (const auto& c : cases) {
    auto saved = save_secret(paths, protector, c.key, c.value);
    ASSERT_FALSE(saved) << c.key << "/" << c.value;
    EXPECT_EQ(saved.error(), c.error);
  }
  // Three of the refused saves named this key, so its survival shows that the refusal comes before
  // the file is touched.
  EXPECT_EQ(load_api_key(paths, protector, "openrouter"), "kept");
  EXPECT_FALSE(std::filesystem::exists(key_file("soniox")));
  EXPECT_EQ(load_api_key(paths, protector, "Soniox").error(), "不明なAPIキーです。");
}

TEST_F(ApiKeyStore, BadFilesCountAsNotStored) {
  // Nothing anywhere.
  auto missing = load_api_key(paths, protector, "compatible");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "暗号化したAPIキーを読み込めませんでした: No such file or directory (os error 2)");

  // A flipped byte in the box.
  ASSERT_TRUE(save_secret(paths, protector, "openrouter", "or-key"));
  auto bytes = read_file(key_file("openrouter"));
  // One changed bit is enough: the box is authenticated, so decryption fails as a whole and does
  // not hand back a slightly wrong key.
  bytes[bytes.size() - 1] ^= 0x01;
  write_file(key_file("openrouter"), bytes);
  auto corrupt = load_api_key(paths, protector, "openrouter");
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().starts_with(kKeyProtectionError)) << corrupt.error();
  write_file(key_file("openrouter"), "short");
  EXPECT_TRUE(load_api_key(paths, protector, "openrouter").error().starts_with(kKeyProtectionError));

  // Another user's key file.
  TempDir other;
  // A protector with a user key of its own, so the file it makes is well formed and fails purely
  // because the keys differ.
  SodiumKeyProtector stranger(other / "user.key");
  write_file(key_file("soniox"), *stranger.protect("their-key"));
  EXPECT_TRUE(load_api_key(paths, protector, "soniox").error().starts_with(kKeyProtectionError));

  // Decrypts, but not to UTF-8; decrypts to nothing.
  write_file(key_file("compatible"), *protector.protect("\xFF\xFE"));
  // Decryption worked here, hence a message of its own and not the protection error.
  EXPECT_EQ(load_api_key(paths, protector, "compatible").error(), "保存したAPIキーの形式が正しくありません。");
  // Each of the three files is now bad in its own way: too short, sealed by a stranger, and not
  // UTF-8.
  EXPECT_EQ(read_secret_status(paths, protector), (SecretStatus{}));
  write_file(key_file("compatible"), *protector.protect(""));
  // An empty key loads without an error but is not reported as stored. save_secret refuses empty
  // values, so such a file has to be planted by hand.
  EXPECT_EQ(load_api_key(paths, protector, "compatible"), "");
  EXPECT_FALSE(read_secret_status(paths, protector).stored("compatible"));

  // A damaged user key is reported, never replaced (that would lose every key).
  write_file(*user_key_file_path(paths), "too short");
  EXPECT_TRUE(save_secret(paths, protector, "soniox", "x").error().starts_with(kKeyProtectionError));
  EXPECT_EQ(read_file(*user_key_file_path(paths)), "too short");
}

TEST_F(ApiKeyStore, MigrationFromTheEarlierProduct) {
  write_file(earlier("Tarnwick", "soniox"), *protector.protect("from-tarnwick"));
  write_file(earlier("app.tarnwick.desktop", "soniox"), *protector.protect("from-app-folder"));
  write_file(earlier("Tarnwick", "openrouter"), *protector.protect("only-in-tarnwick"));

  // The status request alone copies the keys in; the app folder wins.
  EXPECT_EQ(read_secret_status(paths, protector), (SecretStatus{true, false, true}));
  EXPECT_EQ(mode_of(key_file("soniox")), 0600u);
  // With the earlier folders gone, the loads below can succeed only from the copies, not by
  // reading the old places again.
  std::filesystem::remove_all(dir / "roaming" / "app.tarnwick.desktop");
  std::filesystem::remove_all(dir / "roaming" / "Tarnwick");
  EXPECT_EQ(load_api_key(paths, protector, "soniox"), "from-app-folder");
  EXPECT_EQ(load_api_key(paths, protector, "openrouter"), "only-in-tarnwick");
}

TEST_F(ApiKeyStore, MigrationNeverOverOurOwnKey) {
  // This earlier key is sound and would decrypt, so a copy made by mistake would turn the failures
  // expected below into successful loads.
  write_file(earlier("app.tarnwick.desktop", "soniox"), *protector.protect("old"));

  // Our file exists but is damaged: reported, no copy over it.
  write_file(key_file("soniox"), "damaged");
  EXPECT_TRUE(load_api_key(paths, protector, "soniox").error().starts_with(kKeyProtectionError));
  EXPECT_EQ(read_file(key_file("soniox")), "damaged");

  // Our file cannot be read (a folder in its place): reported, no copy.
  std::filesystem::remove(key_file("soniox"));
  std::filesystem::create_directories(key_file("soniox"));
  EXPECT_EQ(load_api_key(paths, protector, "soniox").error(),
            "暗号化したAPIキーを読み込めませんでした: Is a directory (os error 21)");
  std::filesystem::remove(key_file("soniox"));

  // A newer key saved here is never replaced by the earlier product's.
  ASSERT_TRUE(save_secret(paths, protector, "soniox", "new"));
  EXPECT_EQ(load_api_key(paths, protector, "soniox"), "new");
}

TEST_F(ApiKeyStore, FailedWriteLeavesTheOldKeyReadable) {
  ASSERT_TRUE(save_secret(paths, protector, "openrouter", "working-key"));
  {
    // The new key is 28 bytes plain and grows past 30 with its nonce, so the write fails part way.
    // The limit covers this block alone.
    testing::FileSizeLimit limit(30);
    auto failed = save_secret(paths, protector, "openrouter", "replacement-key-that-is-long");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "暗号化したAPIキーを保存できませんでした: File too large (os error 27)");
    // The message may be shown or logged, so it must not carry the key.
    EXPECT_EQ(failed.error().find("replacement"), std::string::npos);
  }
  EXPECT_EQ(load_api_key(paths, protector, "openrouter"), "working-key");
  int files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(key_file("openrouter").parent_path()))
    ++files;
  // A leftover temporary file from the failed write would make this 2.
  EXPECT_EQ(files, 1);

  // The folder cannot be made.
  TempDir blocked;
  // A file where the secrets folder belongs. The fixture's protector still has its own good
  // folder, so the failure comes from the key's folder alone.
  write_file(blocked / "roaming" / "app.orvane.desktop" / "secrets", "a file");
  auto paths2 = testing::paths_in(blocked);
  EXPECT_EQ(save_secret(paths2, protector, "soniox", "k").error(),
            "APIキーの保存先を作成できませんでした: Not a directory (os error 20)");

  // No data folder at all.
  auto nowhere = testing::paths_without_data_folder(blocked);
  // The reason for having no folder is passed on as it is, with none of the store's own wording in
  // front.
  EXPECT_EQ(save_secret(nowhere, protector, "soniox", "k").error(), "HOME is not set to an absolute path");
  EXPECT_EQ(load_api_key(nowhere, protector, "soniox").error(), "HOME is not set to an absolute path");
}

}  // namespace
}  // namespace orvane
