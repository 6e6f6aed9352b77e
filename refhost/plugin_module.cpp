/*
 * Loads a plug-in shared library and checks it before use. It finds the exported descriptor,
 * checks its sync word and version, picks the loader server, and runs the module's startup; only
 * then does it fill the PluginModule. UnloadPluginModule reverses this: it runs shutdown, closes
 * the library and empties the record. Other helpers find the running program's folder and look for
 * a release's module file in two folders.
 */
#include "refhost/plugin_module.h"

#include <cstring>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "loader/host/host_types.h"
#include "refhost/host_files.h"

namespace refhost {

namespace {

// Returns the library handle, or null with the reason in error. That reason is the system error
// number on Windows, or the dlerror text elsewhere. RTLD_NOW resolves every symbol at load time,
// so a missing dependency fails here and not at its first call.
void* OpenLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryW(WideFileName(path).c_str());
  if (library == nullptr) error = "cannot load module \"" + path + "\" (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(library);
#else
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) error = "cannot load module \"" + path + "\": " + dlerror();
  return library;
#endif
}

void* FindSymbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

bool FileExists(const std::string& path) {
#if defined(_WIN32)
  return GetFileAttributesW(WideFileName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return access(path.c_str(), F_OK) == 0;
#endif
}

// "/opt/kavri/bin/" -> "/opt/kavri/"; a folder without a parent in its name
// ("./") gets one through "..".
std::string ParentFolder(const std::string& folder) {
  // end is the last character that is not a separator. The last separator before it ends the
  // parent. For "./" end is the '.' at index 0, which has no separator before it, so "../" is
  // appended. An empty or all-separator folder gives npos at once.
  const size_t end = folder.find_last_not_of(KAVRI_FOLDER_SEPARATORS);
  const size_t slash = end == std::string::npos ? std::string::npos : folder.find_last_of(KAVRI_FOLDER_SEPARATORS, end);
  if (slash == std::string::npos) return folder + "../";
  return folder.substr(0, slash + 1);
}

void CloseLibrary(void* library) {
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

}  // namespace

bool LoadPluginModule(const std::string& path, PluginModule& module, std::string& error) {
  // The record is emptied first, so after any failure the caller holds a module with a null
  // library, and UnloadPluginModule leaves it alone.
  module = PluginModule{};
  void* library = OpenLibrary(path, error);
  if (library == nullptr) return false;
  // On each failed check loader stays null, so the single close at the end releases the library
  // whatever check failed.
  auto* descriptor = static_cast<ModuleDescriptor*>(FindSymbol(library, KAVRI_MODULE_DESCRIPTOR_SYMBOL));
  const ServerRecord* loader = nullptr;
  if (descriptor == nullptr) {
    error = "module \"" + path + "\" exports no " KAVRI_MODULE_DESCRIPTOR_SYMBOL;
  } else if (descriptor->syncWord != KAVRI_MODULE_SYNC_WORD) {
    error = "module \"" + path + "\" has a descriptor with a wrong synchronisation word";
  } else if (descriptor->moduleVersion != KAVRI_MODULE_VERSION) {
    error = "module \"" + path + "\" has descriptor version " + std::to_string(descriptor->moduleVersion) +
            ", not " + std::to_string(KAVRI_MODULE_VERSION);
  } else {
    // The server list ends at a record with a null className. A null list counts as empty. The
    // first server of the loader class with an activate function is taken.
    for (const ServerRecord* server = descriptor->servers; server != nullptr && server->className != nullptr;
         ++server) {
      if (std::strcmp(server->className, KAVRI_OBJECT_LOADER_CLASS) == 0 && server->activate != nullptr) {
        loader = server;
        break;
      }
    }
    if (loader == nullptr) error = "module \"" + path + "\" has no server of class \"" KAVRI_OBJECT_LOADER_CLASS "\"";
  }
  if (loader == nullptr) {
    CloseLibrary(library);
    return false;
  }
  // Startup runs only once the descriptor has passed every check. A return of zero is a refusal:
  // the library is closed and the module stays empty.
  if (descriptor->startup != nullptr) {
    const int started = descriptor->startup();
    if (started == 0) {
      error = "module \"" + path + "\" refused to start";
      CloseLibrary(library);
      return false;
    }
  }
  module.library = library;
  module.descriptor = descriptor;
  module.objectLoader = loader;
  module.path = path;
  return true;
}

// A null library means never loaded or already unloaded, so a second call does nothing. Shutdown
// runs before the close because its code lives in the library.
void UnloadPluginModule(PluginModule& module) {
  if (module.library == nullptr) return;
  if (module.descriptor->shutdown != nullptr) module.descriptor->shutdown();
  CloseLibrary(module.library);
  module = PluginModule{};
}

std::string ProgramFolder() {
#if defined(_WIN32)
  // On Windows the path is cut after its last separator and converted to UTF-8. The size query
  // counts the terminator, and the resize below drops it. A failed query leaves the folder empty.
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring wide(buffer.data(), length);
  const size_t slash = wide.find_last_of(L"\\/");
  wide = slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1);
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string folder(count > 0 ? count : 1, '\0');
  if (count > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, folder.data(), count, nullptr, nullptr);
  folder.resize(std::strlen(folder.c_str()));
  return folder;
#else
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so only the returned length is used. A failure, or a path with
  // no '/', gives "./".
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "./";
  std::string path(buffer.data(), static_cast<size_t>(length));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
#endif
}

std::string ModuleFileName(const std::string& releaseLabel) {
  // Only the label "11.6" is mapped to a different suffix; any other label is used as it stands,
  // e.g. "2020" gives "kavri_Quor_64_2020.so".
  const std::string suffix = releaseLabel == "11.6" ? "lw116" : releaseLabel;
#if defined(_WIN32)
  return "kavri_Quor_64_" + suffix + ".dll";
#else
  return "kavri_Quor_64_" + suffix + ".so";
#endif
}

std::string FindReleaseModule(const std::string& releaseLabel, std::string& error) {
  const std::string name = ModuleFileName(releaseLabel);
  const std::string programFolder = ProgramFolder();
  // For a program in "/opt/kavri/bin/", the parent is "/opt/kavri/", and the module folder name is
  // appended to it.
  const std::string installedFolder = ParentFolder(programFolder) + KAVRI_INSTALLED_MODULE_FOLDER "/";
  // The program's own folder is tried first, so a module built beside the host wins over the
  // installed one.
  for (const std::string& folder : {programFolder, installedFolder}) {
    if (FileExists(folder + name)) return folder + name;
  }
  error = "no module " + name + " beside this program (in " + programFolder + ") nor in " + installedFolder +
          "; --module names one elsewhere";
  // An empty path is the failure signal; error names both folders searched.
  return "";
}

}  // namespace refhost
