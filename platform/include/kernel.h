// KERNEL: global and local memory, files in the DOS name space, modules.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <string>
#include "wintypes.h"

// ---- Global memory ------------------------------------------------------
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LMEM_DISCARDABLE 0x0F00
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD bytes, UINT flags);
HGLOBAL GlobalFree(HGLOBAL h);  // 0 on success, h on failure
void* GlobalLock(HGLOBAL h);
BOOL GlobalUnlock(HGLOBAL h);  // TRUE while the block stays locked
DWORD GlobalSize(HGLOBAL h);
UINT GlobalFlags(HGLOBAL h);          // low byte: lock count
HGLOBAL GlobalHandle(const void* p);  // the block holding p (any address inside it)

HLOCAL LocalAlloc(UINT flags, UINT bytes);
HLOCAL LocalReAlloc(HLOCAL h, UINT bytes, UINT flags);
HLOCAL LocalFree(HLOCAL h);
void* LocalLock(HLOCAL h);
BOOL LocalUnlock(HLOCAL h);
UINT LocalSize(HLOCAL h);

// Platform extensions (not in Windows 3.1), for the library and the tools.
namespace kernel {
// Where the global block that holds p starts and how long it is; false when
// p lies in no global block. Lets a memory stream stop at its block's end.
bool global_block_extent(const void* p, const uint8_t** start, DWORD* size);
// Limit on the bytes held in global and local blocks together. Default: a
// quarter of the machine's physical memory, or $VELMORAN_MEMORY_LIMIT (bytes,
// with an optional K/M/G suffix) when set.
void set_memory_limit(uint64_t bytes);
uint64_t memory_limit();
// The default limit for each of `processes` processes working side by side:
// three quarters of the machine shared among them, at most a quarter each;
// $VELMORAN_MEMORY_LIMIT when set.
uint64_t default_memory_limit(int processes);
// How many freed large blocks (4 MB and more) are kept for reuse, at most 8
// (default 1). A process that works through many files, a batch worker,
// keeps several: each block is then faulted in once per process, not once
// per file.
void keep_large_blocks(int count);
uint64_t memory_in_use();
// Highest memory_in_use since the last reset (benchmarks measure a load's peak).
uint64_t memory_peak();
void reset_memory_peak();
// Number of live global blocks (tests use it to find leaks).
size_t global_block_count();
}  // namespace kernel

// ---- Files ---------------------------------------------------------------
#define OFS_MAXPATHNAME 128
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME];
};

#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define OF_PARSE 0x0100
#define OF_DELETE 0x0200
#define OF_VERIFY 0x0400
#define OF_CANCEL 0x0800
#define OF_CREATE 0x1000
#define OF_PROMPT 0x2000
#define OF_EXIST 0x4000
#define OF_REOPEN 0x8000

HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style);
HFILE _lopen(LPCSTR name, int16_t mode);
HFILE _lcreat(LPCSTR name, int16_t attributes);
UINT _lread(HFILE f, void* buf, UINT count);
UINT _lwrite(HFILE f, const void* buf, UINT count);
LONG _llseek(HFILE f, LONG offset, int16_t origin);
HFILE _lclose(HFILE f);
int16_t GetTempFileName(BYTE drive, LPCSTR prefix, UINT unique, LPSTR out);

namespace kernel {
// 32-bit transfers for callers that move more than 64 KB at once.
DWORD read_file(HFILE f, void* buf, DWORD count);
DWORD write_file(HFILE f, const void* buf, DWORD count);
// Adopts an open Linux descriptor (standard input, a pipe) as a DOS handle.
HFILE adopt_fd(int fd);
// The Linux descriptor behind a DOS handle, -1 for none.
int file_fd(HFILE f);

// The DOS name space: "Z:\" is the Linux root, names are upper case 8.3,
// long or unusual Linux names get a stable alias. Names holding a '/' are
// taken as Linux paths as they stand.
std::string dos_to_linux(const std::string& dos_name);
std::string linux_to_dos(const std::string& linux_path);
std::string dos_alias(const std::string& linux_component);  // "photo.jpeg" -> "PHOTO.JPG"
// The alias a name of directory dir is shown by: dos_alias's, unless another
// name of dir already took it in this process (then a further one).
std::string dos_alias_in(const std::string& dir, const std::string& linux_component);
}  // namespace kernel

// ---- Modules -------------------------------------------------------------
#define MAKEINTRESOURCE(i) ((LPCSTR)(uintptr_t)(WORD)(i))

HINSTANCE LoadLibrary(LPCSTR name);  // < 32 is an error code, as in Windows
void FreeLibrary(HINSTANCE h);
FARPROC GetProcAddress(HINSTANCE h, LPCSTR name_or_ordinal);

namespace kernel {
// The table a platform library exports its entries through: ordinal, upper
// case name and address, ended by an entry with ordinal 0. A shared library
// makes it visible as the symbol "platform_export_table".
struct ExportEntry {
    WORD ordinal;
    const char* name;
    FARPROC proc;
};
// The directory of the platform's own shared library, where the libraries
// built and installed with it are (ends without '/'; "" when unknown).
std::string platform_library_dir();
}  // namespace kernel

// ---- System --------------------------------------------------------------
DWORD GetVersion();  // low byte major, next byte minor: 3.10
namespace kernel {
// What GetVersion reports from now on (3.0 lets the refusal of 3.0 be tried).
void set_windows_version(int major, int minor);
}  // namespace kernel

// ---- Profiles (INI files) ---------------------------------------------------
// A file name without a directory lives in the Windows directory; WIN.INI is
// the system profile. Writes replace the file atomically.
UINT GetProfileInt(LPCSTR section, LPCSTR key, int16_t def);
int16_t GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, int16_t size);
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int16_t def, LPCSTR file);
int16_t GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, int16_t size, LPCSTR file);
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
UINT GetWindowsDirectory(LPSTR out, UINT size);  // as a DOS name

namespace kernel {
// The Windows directory (Linux path): $VELMORAN_WINDIR, else
// $XDG_CONFIG_HOME/velmoran, else ~/.config/velmoran.
std::string windows_dir();
// The Linux path of a profile file named as a program names it.
std::string profile_path(const char* file);
}  // namespace kernel
#pragma GCC visibility pop
