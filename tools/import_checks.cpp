/*
 * Checks made before the plug-in is asked. Each check turns the first problem it finds into a
 * RunOutcome that ends the run with one line of advice: NotStarted when the system cannot give
 * what was named, Declined when the document is there but the plug-in would refuse it.
 * CheckDocument looks at the file's status, then its first 26 bytes, then its name.
 * CheckImageFolder and CheckOutputFile look at the status of a target folder and then ask
 * refhost::CanWriteBeside. ImageFolder and SaveDirPrefix follow the plug-in's own rules to derive
 * the image folder and the Save Dir prefix.
 */
#include "tools/import_checks.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "loader/host/host_types.h"
#include "loader/import_settings.h"
#include "refhost/host_files.h"
#include "tools/text.h"

namespace kavri_import {

namespace fs = std::filesystem;

namespace {

// The application's folder separator, which the plug-in's names use; the
// host's file system takes every one of KAVRI_FOLDER_SEPARATORS.
constexpr char kApplicationSeparator = KAVRI_FOLDER_SEPARATORS[0];

// Gives the part of name up to and including its last separator of any kind, or "" when it has
// none. A name ending in a separator is therefore its own folder part, which the checks below use
// to spot the name of a folder.
std::string FolderPart(const std::string& name) {
  const size_t separator = name.find_last_of(KAVRI_FOLDER_SEPARATORS);
  return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

// An empty folder part means a bare file name, which the system resolves in the current folder.
std::string Shown(const std::string& folder) {
  return folder.empty() ? std::string("the current folder") : kavri_tools::Printable(folder);
}

// The document as the plug-in opens it (its name converted in the current
// locale on Windows).
fs::path DocumentPath(const std::string& file) {
#if defined(_WIN32)
  return fs::path(kavri_tools::WidePath(file));
#else
  return fs::path(file);
#endif
}

// The comparison is byte-exact and so case-sensitive. The size test keeps the offset from wrapping
// below zero when text is shorter than tail.
bool EndsWith(const std::string& text, const char* tail) {
  const size_t length = std::strlen(tail);
  return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// Only ASCII letters change; every other byte, including each byte of a UTF-8 sequence, stays as
// it is.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

RunOutcome Declined(const std::string& text) { return {kExitDeclined, text}; }
RunOutcome NotStarted(const std::string& text) { return {kExitNotStarted, text}; }

// The name to copy or rename a PSD document to so that the plug-in takes it.
std::string SuggestedName(const std::string& file) {
  // Takes the last component, drops a ".psd" or ".psb" ending in any case, and puts a lower-case
  // ".psd" back. So "Art.PSB" becomes "Art.psd", and a leaf that is only such an ending becomes
  // the placeholder name.
  std::string leaf = file.substr(FolderPart(file).size());
  const std::string tail = Lower(leaf.size() >= 4 ? leaf.substr(leaf.size() - 4) : std::string());
  if (tail == ".psd" || tail == ".psb") leaf.resize(leaf.size() - 4);
  return (leaf.empty() ? std::string("a name such as document") : kavri_tools::Printable(leaf)) + ".psd";
}

}  // namespace

std::string ImageFolder(const std::string& file, const std::string* saveDir) {
  // The plug-in's rules: its default Save Dir is the document's folder with
  // one separator (none for a name whose only separator comes first), and
  // the base name is the last component without its last four characters.
  const size_t separator = file.rfind(kApplicationSeparator);
  // Only the application separator counts here, unlike in FolderPart. A separator at index 0 gives
  // no folder, so a name whose only separator comes first gets the empty prefix.
  const bool hasFolder = separator != std::string::npos && separator != 0;
  const std::string prefixDir = saveDir != nullptr ? *saveDir : hasFolder ? file.substr(0, separator + 1) : "";
  std::string base = separator == std::string::npos ? file : file.substr(separator + 1);
  // The four bytes cut are the ".psd" that CheckDocument requires at the end of the name. A base
  // shorter than four bytes becomes empty rather than wrapping.
  base.resize(base.size() >= 4 ? base.size() - 4 : 0);
  // The folder part is taken from the whole prefix. Separators of another kind, which the split
  // above leaves in the base name, therefore extend the folder beyond Save Dir.
  return FolderPart(prefixDir + base);
}

std::optional<RunOutcome> CheckDocument(const std::string& file) {
  const fs::path path = DocumentPath(file);
  std::error_code error;
  // The error-code form of status reports failures instead of throwing. Both not_found and an
  // ENOENT or ENOTDIR error are read as "no such file".
  const fs::file_status status = fs::status(path, error);
  if (path.empty() || status.type() == fs::file_type::not_found ||
      error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
    return NotStarted("no such file; check its name and folder");
  if (error) return NotStarted("cannot be read: " + error.message());
  if (status.type() == fs::file_type::directory) return NotStarted("is a folder, not a file; name a PSD file in it");
  if (status.type() != fs::file_type::regular)
    return NotStarted("is not a regular file (a device or a pipe, say); name a PSD file");

  // errno is cleared first so that a failed open reports its own cause. When the stream leaves it
  // at 0, the message says only that the file does not open.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno;
    return NotStarted(std::string("cannot be read: ") + (code != 0 ? std::strerror(code) : "it does not open") +
                      "; check its permissions");
  }
  // The PSD header is 26 bytes: the signature, a big-endian version, six reserved bytes, then the
  // image's fields, which are not examined here.
  unsigned char header[26] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const auto count = static_cast<size_t>(in.gcount());
  if (in.bad()) return NotStarted("cannot be read: the system reports a read error");
  if (count == 0) return Declined("declined: the file is empty (0 bytes), not a PSD document");
  if (count < 4 || std::memcmp(header, "8BPS", 4) != 0)
    return Declined("declined: not a PSD document (it does not begin with \"8BPS\"); save it from the editor as PSD");
  const auto cut = [count] {
    return Declined("declined: the file ends inside its header (" + std::to_string(count) +
                    " of 26 bytes); save it from the editor again");
  };
  // The two version bytes must have been read before the version is decoded. A 5-byte file
  // beginning "8BPS" passes the signature test and is declined here as "5 of 26 bytes".
  if (count < 6) return cut();
  // The version is big-endian: the bytes 01 00 read as 256, a version the plug-in does not read.
  const unsigned version = header[4] << 8 | header[5];
  if (version == 2)
    return Declined("declined: a large-document (version 2) file, which the plug-in does not read; save it from "
                    "the editor as PSD (version 1)");
  if (version != 1)
    return Declined("declined: a PSD document of version " + std::to_string(version) +
                    ", which the plug-in does not read (it reads version 1)");
  if (count < sizeof header) return cut();
  // Bytes 6 to 11 are the reserved ones.
  for (size_t i = 6; i < 12; ++i)
    if (header[i] != 0)
      return Declined("declined: its header is damaged (its reserved bytes are not zero); save it from the editor again");
  // The plug-in's own test of the name: longer than ".psd" and ending in it,
  // as the bytes are.
  if (file.size() <= 4 || !EndsWith(file, ".psd"))
    return Declined("declined: the plug-in takes only names ending in lower-case \".psd\"; copy or rename it to " +
                    SuggestedName(file));
  // The name test comes last, so a file whose content is wrong is reported for its content first.
  return std::nullopt;
}

std::optional<RunOutcome> CheckImageFolder(const std::string& folder, const std::string* saveDir) {
  // The plug-in puts the document's name, as given, after the folder: where
  // that name holds folders the plug-in does not split off, they follow too.
  const std::string where =
      saveDir == nullptr ? "the images go beside the document, to " + Shown(folder) + ", which"
      : folder == *saveDir ? "--save-dir " + kavri_tools::Printable(*saveDir)
                           : "--save-dir " + kavri_tools::Printable(*saveDir) + " (the images go to " + Shown(folder) + ")";
  // Without its separator, so that a file of that name is one that exists.
  std::string bare = folder.empty() ? "." : folder;
  // The trailing separator is stripped so that status looks at the entry itself. A lone separator
  // (size 1) and "." stay as they are.
  if (bare.size() > 1 && FolderPart(bare) == bare) bare.pop_back();
  std::error_code error;
  // Any error other than "not found" is kept as the reason below rather than answered here.
  const fs::file_status status = fs::status(refhost::HostPath(bare), error);
  if (status.type() == fs::file_type::not_found || error == std::errc::no_such_file_or_directory ||
      error == std::errc::not_a_directory)
    return NotStarted(where + (saveDir != nullptr ? ": no such folder; create it first, or name another"
                                                  : " does not exist; name a folder with --save-dir DIR"));
  // The type means something only when status gave no error.
  if (!error && status.type() != fs::file_type::directory)
    return NotStarted(where + (saveDir != nullptr ? ": is not a folder; name a folder" : " is not a folder"));
  std::string reason;
  // The reason comes either from the status error or from whatever CanWriteBeside leaves in reason
  // when it answers false.
  if (error) {
    reason = error.message();
  } else if (refhost::CanWriteBeside(folder, reason)) {
    return std::nullopt;
  }
  return NotStarted(where + (saveDir != nullptr ? ": the folder cannot be written (" : " cannot be written (") +
                    reason + "); name a folder you can write with --save-dir DIR");
}

std::optional<RunOutcome> CheckOutputFile(const std::string& option, const std::string& path,
                                          const std::string& document) {
  const std::string named = option + " " + kavri_tools::Printable(path);
  if (path.empty()) return NotStarted(option + ": no file named; name the file to write");
  std::error_code error;
  const fs::path target = refhost::HostPath(path);
  // A name ending in a separator names a folder even when none exists; is_directory catches an
  // existing folder named without a trailing separator.
  if (FolderPart(path) == path || fs::is_directory(target, error))
    return NotStarted(named + ": is a folder; name a file in it");
  // Refuses an export that would overwrite the document, even under another spelling of its path.
  // Any error set here is overwritten by the status call below, which clears error on success.
  if (fs::equivalent(target, DocumentPath(document), error))
    return NotStarted(named + ": names the PSD document itself; name another file");
  const std::string folder = FolderPart(path);
  const fs::file_status status = fs::status(refhost::HostPath(folder.empty() ? "." : folder), error);
  if (status.type() == fs::file_type::not_found || error == std::errc::no_such_file_or_directory ||
      error == std::errc::not_a_directory)
    return NotStarted(named + ": there is no folder " + Shown(folder) + "; create it first, or name another");
  if (!error && status.type() != fs::file_type::directory)
    return NotStarted(named + ": " + Shown(folder) + " is not a folder");
  std::string reason;
  if (error) {
    reason = error.message();
  } else if (refhost::CanWriteBeside(path, reason)) {
    return std::nullopt;
  }
  return NotStarted(named + ": " + Shown(folder) + " cannot be written (" + reason + "); name a folder you can write");
}

std::string SaveDirPrefix(const std::string& typed, std::string& refusal) {
  // An empty name cannot form a prefix, so it is refused and "." is suggested for the current
  // folder.
  if (typed.empty()) {
    refusal = "no folder named; name one (. for the current folder)";
    return std::string();
  }
  std::string prefix = typed;
  // Adds the application separator only when the name does not already end in a separator of any
  // kind. So "out" gains one byte, and a name ending in a separator is kept as typed.
  if (FolderPart(prefix) != prefix) prefix += kApplicationSeparator;
  // The prefix must leave one byte of kSaveDirCapacity free, so the longest accepted is
  // kSaveDirCapacity - 1 bytes, the figure the message gives.
  if (prefix.size() >= static_cast<size_t>(kavri::kSaveDirCapacity)) {
    refusal = "the folder's name takes " + std::to_string(prefix.size()) +
              " bytes, more than the plug-in's Save Dir holds (" + std::to_string(kavri::kSaveDirCapacity - 1) +
              "); name a shorter one";
    return std::string();
  }
  return prefix;
}

}  // namespace kavri_import
