/*
 * Talks to SMB servers through libsmbclient, which is loaded at run time and called under one
 * process-wide lock. Connecting loads the library, sets up a context for one client, and then
 * proves the address and login by listing the shares or by asking for the share's root. The other
 * calls build a URL from the share and a backslash-separated path, take the lock and turn a
 * failure into an errno value. File handles belong to the client's context, so they go back to the
 * client that opened them.
 */
#include "infrastructure/vfs/internal/smb_client.hpp"

#include <fcntl.h>
#include <libsmbclient.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/dynlib/dynamic_library.hpp"
#include "platform/logging/log.hpp"
#include "platform/text/percent_coding.hpp"

namespace tolvane::infrastructure::vfs::internal {
namespace {

using namespace tolvane::platform::logging;

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::smb_provider";
// In milliseconds, the unit smbc_setTimeout takes, so 30 seconds.
constexpr int kTimeoutMs = 30'000;
// The directory bit in the attributes of a listed entry: 0x30 & 0x10 is not zero and means a
// folder, 0x20 & 0x10 is zero and means none.
constexpr unsigned kFileAttributeDirectory = 0x10;
// The lowest and highest dialect offered to a server. With SMB2_02 as the lowest, a server that
// speaks only SMB 1 is refused.
constexpr const char* kMinProtocol = "SMB2_02";
constexpr const char* kMaxProtocol = "SMB3_11";

// Loaded over whatever smb.conf libsmbclient found, so that none of these comes from it.
constexpr std::string_view kPrivateConfiguration =
    "[global]\n"
    "   disable netbios = yes\n"
    "   name resolve order = host\n"
    "   client use kerberos = off\n"
    "   client use spnego = yes\n"
    "   client ntlmv2 auth = yes\n"
    "   client lanman auth = no\n"
    "   client plaintext auth = no\n"
    "   client signing = default\n"
    "   client ipc signing = default\n"
    "   client smb encrypt = default\n";

constexpr const char* kSmbClientLibrary = "libsmbclient.so.0";

// Every call into libsmbclient holds it; see the header.
std::mutex& library_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: blocking jobs may outlive statics
  return *mutex;
}

// The one list of library functions in use. It is expanded twice, once to declare a pointer for
// each name and once to look each name up, so a further libsmbclient call needs its name here
// before lib() can offer it.
#define TOLVANE_SMBCLIENT_FUNCTIONS(X)                                                          \
  X(smbc_new_context) X(smbc_free_context) X(smbc_init_context) X(smbc_setConfiguration)       \
  X(smbc_setLogCallback) X(smbc_setDebug) X(smbc_setOptionUserData) X(smbc_getOptionUserData) \
  X(smbc_setFunctionAuthDataWithContext) X(smbc_setOptionUseKerberos)                         \
  X(smbc_setOptionFallbackAfterKerberos) X(smbc_setOptionNoAutoAnonymousLogin)                \
  X(smbc_setOptionUseCCache) X(smbc_setTimeout) X(smbc_setOptionProtocols)                    \
  X(smbc_getFunctionOpendir) X(smbc_getFunctionReaddir) X(smbc_getFunctionReaddirPlus)        \
  X(smbc_getFunctionClosedir) X(smbc_getFunctionStat) X(smbc_getFunctionOpen)                 \
  X(smbc_getFunctionFstat) X(smbc_getFunctionLseek) X(smbc_getFunctionRead)                   \
  X(smbc_getFunctionClose)

// libsmbclient's functions, bound on the first connection rather than linked: the library and
// the eighty Samba libraries it needs took half of the program's start-up before `main`, in
// every run, SMB sources or not.
struct SmbLibrary {
  platform::dynlib::DynamicLibrary library;
#define TOLVANE_SMBCLIENT_POINTER(name) decltype(&::name) name = nullptr;
  TOLVANE_SMBCLIENT_FUNCTIONS(TOLVANE_SMBCLIENT_POINTER)
#undef TOLVANE_SMBCLIENT_POINTER
};

// The bound library, once per process and never unloaded; none (warned once) when it cannot be
// loaded. Under the library lock.
const SmbLibrary* smb_library() {
  static bool tried = false;
  static const SmbLibrary* bound = nullptr;
  if (tried) return bound;
  // Set before the attempt, so a failure is remembered too: later connections get null at once,
  // without another load or warning.
  tried = true;
  auto library = platform::dynlib::DynamicLibrary::open(kSmbClientLibrary);
  if (!library) {
    log_warn(kLogTarget, "{} could not be loaded: {}", kSmbClientLibrary, library.error());
    return nullptr;
  }
  auto* functions = new SmbLibrary{std::move(*library)};
  std::string missing;
#define TOLVANE_SMBCLIENT_RESOLVE(name)                                        \
  if (missing.empty()) {                                                       \
    if (auto found = functions->library.function<decltype(::name)>(#name)) { \
      functions->name = *found;                                                \
    } else {                                                                   \
      missing = #name;                                                         \
    }                                                                          \
  }
  // Expands to one lookup for each name. After the first name that is not found the rest are
  // skipped, so the warning names just that one.
  TOLVANE_SMBCLIENT_FUNCTIONS(TOLVANE_SMBCLIENT_RESOLVE)
#undef TOLVANE_SMBCLIENT_RESOLVE
  if (!missing.empty()) {
    log_warn(kLogTarget, "{} could not be bound: missing function {}", kSmbClientLibrary, missing);
    delete functions;
    return nullptr;
  }
  // Published only when every pointer is set; callers never see a partly bound table.
  bound = functions;
  return bound;
}

// The bound library, once `connect` has found it bound: every client with a context has.
const SmbLibrary& lib() { return *smb_library(); }

// Gives the error of the call that just failed, with EIO where the library set none. Callers set
// errno to 0 before the call, as otherwise an older error could be reported in its place.
int last_errno() {
  return errno != 0 ? errno : EIO;
}

// Runs inside library calls, while the calling thread holds the library lock, so it must not take
// that lock. Trailing line ends are cut off, and a message made only of them is dropped.
void forward_library_log(void*, int level, const char* message) {
  std::string_view text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) log_debug(kLogTarget, "libsmbclient ({}): {}", level, text);
}

// Writes the private configuration to a temporary file and loads it; once per process, under the
// library lock.
bool load_private_configuration(SMBCCTX* context) {
  static bool loaded = false;
  if (loaded) return true;
  // An empty TMPDIR counts as unset.
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                     "/tolvane-smbclient-XXXXXX";
  // mkstemp writes the final name over the X characters, so it needs the string's own buffer; the
  // load and the unlink below then use the changed path.
  const int fd = mkstemp(path.data());
  if (fd < 0) return false;
  // A short write counts as a failure, so a cut-off configuration is never loaded.
  const bool written =
      ::write(fd, kPrivateConfiguration.data(), kPrivateConfiguration.size()) ==
      static_cast<ssize_t>(kPrivateConfiguration.size());
  ::close(fd);
  // The file must exist until this call returns, as the library reads it by path; it is unlinked
  // only afterwards. On failure the flag stays false, and the next connection tries again.
  loaded = written && lib().smbc_setConfiguration(context, path.c_str()) == 0;
  ::unlink(path.c_str());
  lib().smbc_setLogCallback(context, nullptr, forward_library_log);
  return loaded;
}

SmbFileStatus status_of(const struct stat& st) {
  SmbFileStatus status{.size = static_cast<std::uint64_t>(st.st_size),
                       .is_dir = S_ISDIR(st.st_mode),
                       .last_write = std::nullopt};
  // libsmbclient reports an unset (zero) write time as 0, which is also the Unix epoch itself.
  if (st.st_mtim.tv_sec > 0) {
    // Seconds plus nanoseconds make a nanosecond duration, which the cast fits to the system
    // clock's own unit, as that may be coarser.
    status.last_write = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  return status;
}

// Copies into a buffer of the library's and always ends it with a zero byte, cutting text that is
// too long: "guest" with size 4 becomes "gue". A size of zero or less returns early, since a
// negative one would turn into a huge unsigned length.
void copy_text(const std::string& text, char* target, int size) {
  if (size <= 0) return;
  std::snprintf(target, static_cast<std::size_t>(size), "%s", text.c_str());
}

}  // namespace

// The value to compare a listed share's type with, to tell disk shares from printers and other
// kinds.
unsigned smb_disk_share_type() noexcept {
  return SMBC_FILE_SHARE;
}

SmbClient::SmbClient(std::string address, std::string share, std::string user,
                     std::string password)
    : address_(std::move(address)),
      share_(std::move(share)),
      user_(std::move(user)),
      password_(std::move(password)) {}

SmbClient::~SmbClient() {
  // A client whose connect failed early has no context. Returning here also keeps lib() from
  // dereferencing null when the library could not be loaded.
  if (context_ == nullptr) return;
  std::lock_guard lock(library_mutex());
  // The 1 makes the library close connections and files that are still open, so handles from this
  // client are invalid afterwards.
  lib().smbc_free_context(context_, 1);
}

// The library calls this during a request when it needs a login. The thread already holds the
// library lock, which is not recursive, so taking it here would deadlock. The client comes from
// the context's user data, set in connect.
void SmbClient::provide_credentials(SMBCCTX* context, const char*, const char*, char* domain,
                                    int domain_size, char* user, int user_size, char* password,
                                    int password_size) {
  const auto* client = static_cast<const SmbClient*>(lib().smbc_getOptionUserData(context));
  copy_text("", domain, domain_size);
  copy_text(client != nullptr ? client->user_ : "", user, user_size);
  copy_text(client != nullptr ? client->password_ : "", password, password_size);
}

// Returns a client only after the server has answered. Until the context is initialised the client
// does not own it, so each failure path before that frees the context itself and the client's
// destructor skips it.
SmbCallResult<std::unique_ptr<SmbClient>> SmbClient::connect(std::string address,
                                                              std::string share,
                                                              std::string user,
                                                              std::string password) {
  std::unique_ptr<SmbClient> client(
      new SmbClient(std::move(address), std::move(share), std::move(user), std::move(password)));
  {
    std::lock_guard lock(library_mutex());
    // A library that cannot be loaded has been named in the log once.
    if (smb_library() == nullptr) return std::unexpected(ELIBACC);
    SMBCCTX* context = lib().smbc_new_context();
    if (context == nullptr) return std::unexpected(last_errno());
    // Must come before smbc_init_context, so that the context starts with these settings.
    if (!load_private_configuration(context)) {
      lib().smbc_free_context(context, 1);
      return std::unexpected(EIO);
    }
    lib().smbc_setDebug(context, 0);
    // The raw pointer stays valid because the client lives on the heap and keeps its address when
    // the unique_ptr is moved to the caller.
    lib().smbc_setOptionUserData(context, client.get());
    lib().smbc_setFunctionAuthDataWithContext(context, &SmbClient::provide_credentials);
    lib().smbc_setOptionUseKerberos(context, 0);
    lib().smbc_setOptionFallbackAfterKerberos(context, 0);
    // A refused login must fail, not go on as a guest.
    lib().smbc_setOptionNoAutoAnonymousLogin(context, 1);
    lib().smbc_setOptionUseCCache(context, 0);
    lib().smbc_setTimeout(context, kTimeoutMs);
    // smbc_setOptionProtocols returns 0 on failure, unlike the calls that return 0 on success. The
    // options above are set first, since initialising puts the context into use.
    if (lib().smbc_setOptionProtocols(context, kMinProtocol, kMaxProtocol) == 0 ||
        lib().smbc_init_context(context) == nullptr) {
      // Saved before the context is freed, which may change errno.
      const int code = last_errno();
      lib().smbc_free_context(context, 1);
      return std::unexpected(code);
    }
    client->context_ = context;
  }
  // The lock was released with the block above, because both calls below take it themselves.
  // Without a share, listing the shares is the test of the login. With one, ENOENT for its root is
  // let through, and the share stays unmarked as connected.
  if (client->share_.empty()) {
    auto shares = client->list_shares();
    if (!shares) return std::unexpected(shares.error());
  } else if (auto connected = client->connect_share(); !connected && connected.error() != ENOENT) {
    return std::unexpected(connected.error());
  }
  return client;
}

std::string SmbClient::url(std::string_view smb_path) const {
  std::string url = "smb://" + address_ + "/" + platform::text::percent_encode_all_but_alnum(share_);
  while (!smb_path.empty()) {
    const std::size_t separator = smb_path.find('\\');
    url += '/';
    url += platform::text::percent_encode_all_but_alnum(smb_path.substr(0, separator));
    if (separator == std::string_view::npos) break;
    smb_path.remove_prefix(separator + 1);
  }
  return url;
}

// Asks for the root of the share once and remembers success; after a failure the next call asks
// again.
SmbCallResult<void> SmbClient::connect_share() {
  if (share_connected_) return {};
  auto status = stat("");
  if (!status) return std::unexpected(status.error());
  share_connected_ = true;
  return {};
}

SmbCallResult<std::vector<SmbShareEntry>> SmbClient::list_shares() {
  // A URL without a share makes the library list the server's shares in place of files.
  const std::string server = "smb://" + address_ + "/";
  std::lock_guard lock(library_mutex());
  errno = 0;
  // The getter returns the context's function for the operation, which is then called with the
  // same context; the other operations work the same way.
  SMBCFILE* dir = lib().smbc_getFunctionOpendir(context_)(context_, server.c_str());
  if (dir == nullptr) return std::unexpected(last_errno());
  std::vector<SmbShareEntry> shares;
  while (const struct smbc_dirent* entry = lib().smbc_getFunctionReaddir(context_)(context_, dir)) {
    // The name is copied because the entry belongs to the library and may be overwritten by the
    // next readdir.
    shares.push_back({.name = std::string(entry->name), .type = entry->smbc_type});
  }
  lib().smbc_getFunctionClosedir(context_)(context_, dir);
  return shares;
}

SmbCallResult<std::vector<SmbDirEntry>> SmbClient::list_dir(std::string_view smb_path) {
  // Built before the lock is taken, as it needs only the client's own strings.
  const std::string target = url(smb_path);
  std::lock_guard lock(library_mutex());
  errno = 0;
  SMBCFILE* dir = lib().smbc_getFunctionOpendir(context_)(context_, target.c_str());
  if (dir == nullptr) return std::unexpected(last_errno());
  std::vector<SmbDirEntry> entries;
  // The "plus" form delivers size and attributes with each name, which saves a stat per entry.
  while (const libsmb_file_info* info = lib().smbc_getFunctionReaddirPlus(context_)(context_, dir)) {
    entries.push_back({.name = std::string(info->name),
                       .size = info->size,
                       .is_dir = (info->attrs & kFileAttributeDirectory) != 0});
  }
  lib().smbc_getFunctionClosedir(context_)(context_, dir);
  return entries;
}

SmbCallResult<SmbFileStatus> SmbClient::stat(std::string_view smb_path) {
  const std::string target = url(smb_path);
  std::lock_guard lock(library_mutex());
  struct stat st {};
  errno = 0;
  if (lib().smbc_getFunctionStat(context_)(context_, target.c_str(), &st) < 0) {
    return std::unexpected(last_errno());
  }
  return status_of(st);
}

// The caller owns the handle and gives it back through close on this same client.
SmbCallResult<SMBCFILE*> SmbClient::open_read(std::string_view smb_path) {
  const std::string target = url(smb_path);
  std::lock_guard lock(library_mutex());
  errno = 0;
  SMBCFILE* file = lib().smbc_getFunctionOpen(context_)(context_, target.c_str(), O_RDONLY, 0);
  if (file == nullptr) return std::unexpected(last_errno());
  return file;
}

// Asks about the open handle rather than a path, so no URL is built.
SmbCallResult<SmbFileStatus> SmbClient::fstat(SMBCFILE* file) {
  std::lock_guard lock(library_mutex());
  struct stat st {};
  errno = 0;
  if (lib().smbc_getFunctionFstat(context_)(context_, file, &st) < 0) {
    return std::unexpected(last_errno());
  }
  return status_of(st);
}

// The offset counts from the start of the file, not from the current position.
SmbCallResult<void> SmbClient::seek(SMBCFILE* file, std::uint64_t offset) {
  std::lock_guard lock(library_mutex());
  errno = 0;
  if (lib().smbc_getFunctionLseek(context_)(context_, file, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(last_errno());
  }
  return {};
}

// One library read, which may give fewer bytes than the buffer holds; 0 means the end of the file.
// The lock is held for the whole transfer, so calls of other clients wait meanwhile.
SmbCallResult<std::size_t> SmbClient::read(SMBCFILE* file, std::span<std::uint8_t> buffer) {
  std::lock_guard lock(library_mutex());
  errno = 0;
  const ssize_t count = lib().smbc_getFunctionRead(context_)(context_, file, buffer.data(), buffer.size());
  // Checked before the cast, which would turn -1 into a huge count.
  if (count < 0) return std::unexpected(last_errno());
  return static_cast<std::size_t>(count);
}

SmbCallResult<void> SmbClient::close(SMBCFILE* file) {
  std::lock_guard lock(library_mutex());
  errno = 0;
  if (lib().smbc_getFunctionClose(context_)(context_, file) < 0) return std::unexpected(last_errno());
  return {};
}

}  // namespace tolvane::infrastructure::vfs::internal
