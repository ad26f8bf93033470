/*
 * Connects the settings to localStorage. The public functions turn a path into a key with KeyOf
 * and pass C strings to the JavaScript ones, which catch exceptions so that none reaches the C++
 * side.
 */
#include "platform/web/BrowserStorage.h"

#include <emscripten.h>

#include <cstdlib>

namespace qm::browser {

namespace {

// Each returns 0 (or null) when the storage throws: some browsers refuse
// it outright in private windows or with cookies off.
EM_JS(char*, qm_storage_read, (const char* key), {
  try {
    var v = window.localStorage.getItem(UTF8ToString(key));
    if (v === null) return 0;
    // The extra byte is for the terminating zero, which lengthBytesUTF8 does not count. The buffer
    // is released by StorageRead.
    var n = lengthBytesUTF8(v) + 1;
    var p = _malloc(n);
    stringToUTF8(v, p, n);
    return p;
  } catch (e) {
    return 0;
  }
});

EM_JS(int, qm_storage_write, (const char* key, const char* text, int length), {
  try {
    window.localStorage.setItem(UTF8ToString(key), UTF8ToString(text, length));
    return 1;
  } catch (e) {
    return 0;
  }
});

EM_JS(void, qm_storage_move, (const char* from, const char* to), {
  try {
    // The copy is made before the removal: if setItem throws, the value stays under its old key.
    // An absent value leaves the target key untouched.
    var v = window.localStorage.getItem(UTF8ToString(from));
    if (v !== null) window.localStorage.setItem(UTF8ToString(to), v);
    window.localStorage.removeItem(UTF8ToString(from));
  } catch (e) {
  }
});

std::string KeyOf(std::string_view path) {
  // "browser:sound" becomes the key "sound"; a path without the mark is used whole.
  return std::string(IsStoragePath(path) ? path.substr(kStorageMark.size()) : path);
}

}  // namespace

bool IsStoragePath(std::string_view path) { return path.substr(0, kStorageMark.size()) == kStorageMark; }

std::optional<std::string> StorageRead(std::string_view path) {
  char* p = qm_storage_read(KeyOf(path).c_str());
  // Null means no value. A stored empty text comes back as a buffer holding just the zero, and so
  // as an empty string.
  if (!p) return std::nullopt;
  std::string text(p);
  std::free(p);
  return text;
}

bool StorageWrite(std::string_view path, std::string_view text) {
  // A string_view need not end in a zero, so the call gets a copy that does.
  const std::string copy(text);
  return qm_storage_write(KeyOf(path).c_str(), copy.c_str(), static_cast<int>(copy.size())) != 0;
}

void StorageMove(std::string_view from, std::string_view to) {
  qm_storage_move(KeyOf(from).c_str(), KeyOf(to).c_str());
}

}  // namespace qm::browser
