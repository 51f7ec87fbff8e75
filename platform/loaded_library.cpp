#include "platform/loaded_library.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace rkplatform {
namespace {

constexpr char kGnuOwner[] = "GNU";  // with its NUL, as the note stores it

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::string LowerHex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

bool IsGnuBuildId(const ElfW(Nhdr) & header, const unsigned char* name) {
  return header.n_type == NT_GNU_BUILD_ID && header.n_namesz == sizeof kGnuOwner &&
         std::memcmp(name, kGnuOwner, sizeof kGnuOwner) == 0;
}

std::string FileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

std::string BuildIdOf(const dl_phdr_info& object) {
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const auto* notes = reinterpret_cast<const unsigned char*>(object.dlpi_addr + segment.p_vaddr);
    std::string id = GnuBuildIdFromNotes(notes, segment.p_memsz, segment.p_align);
    if (!id.empty()) return id;
  }
  return "";
}

struct Search {
  const std::string* prefix;
  LoadedLibrary* found;
};

int VisitObject(dl_phdr_info* object, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  // The program itself is listed with an empty name.
  if (object->dlpi_name == nullptr || object->dlpi_name[0] == '\0') return 0;
  if (FileName(object->dlpi_name).compare(0, search->prefix->size(), *search->prefix) != 0)
    return 0;
  search->found->path = object->dlpi_name;
  search->found->build_id = BuildIdOf(*object);
  return 1;  // stops the walk
}

}  // namespace

std::string GnuBuildIdFromNotes(const unsigned char* notes, size_t size, size_t alignment) {
  if (notes == nullptr) return "";
  if (alignment != 8) alignment = 4;
  // Offsets are counted from each note's start, which is itself aligned: the
  // descriptor starts at the first aligned offset after the header and the
  // owner name, the next note at the first aligned offset after the descriptor.
  // 64-bit arithmetic, so that sizes near 4 GiB cannot wrap around.
  size_t at = 0;
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const uint64_t left = size - at;
    const uint64_t desc_offset = AlignUp(uint64_t{sizeof header} + header.n_namesz, alignment);
    if (desc_offset > left || header.n_descsz > left - desc_offset) return "";
    if (IsGnuBuildId(header, notes + at + sizeof header)) {
      return LowerHex(notes + at + desc_offset, header.n_descsz);
    }
    const uint64_t note_size = AlignUp(desc_offset + header.n_descsz, alignment);
    if (note_size >= left) return "";  // nothing after this note
    at += static_cast<size_t>(note_size);
  }
  return "";
}

bool FindLoadedLibrary(const std::string& file_prefix, LoadedLibrary* found) {
  *found = LoadedLibrary{};
  if (file_prefix.empty()) return false;
  Search search{&file_prefix, found};
  return dl_iterate_phdr(VisitObject, &search) != 0;
}

}  // namespace rkplatform
