// CodeDump, the crash reporter: the thread registry, the crash handler and its report, and the
// symbol table that the build embeds in the executable. The system reaches it through the hooks
// of core/system.h (disasm_init, disasm_free, disasm_addThread, disasm_removeThread).
#pragma once
#include <cstddef>
#include <cstdint>

// The build number the embedded symbol table must carry.
constexpr uint32_t CODEDUMP_BUILD = 13720;
// Bytes reserved in the executable for the symbol table (section ".glarn_symbols").
constexpr size_t CODEDUMP_TABLE_SPACE = 256 * 1024;
// The two classes whose members the table encodes through its class heap.
constexpr const char *CODEDUMP_CLASSES[] = {"List", "CodeDisassemblyWindow"};

// ---- symbol table ----

// Sets up the embedded table (relative to the executable's load address).
bool InitDBG();
// Sets up a table at `table` (size bytes) whose addresses are relative to base; false (and no
// table) when its header does not fit its size.
bool InitDBG(const uint8_t *table, size_t size, uintptr_t base);
// The n-th zero-terminated string of a heap of size bytes (0 is the first); null past its end.
const char *GetNameFromHeap(const char *heap, size_t size, int n);
// The displayed name of the routine starting exactly at address, or an empty text (256 bytes).
void GetRoutineByAddr(uintptr_t address, char *out);
// The displayed name of the routine holding address (the call stack's walk); false: none.
bool codedump_routineName(uintptr_t address, char *out);
// Whether address lies in a segment the table covers; the table's build word.
bool codedump_inSegment(uintptr_t address);
uint32_t codedump_tableBuild();

// ---- crash reasons and call checks ----

// The reason text of an exception code, or null for a code the table does not list.
const char *codedump_reason(uint32_t code);
// Whether the length bytes before end end in a call instruction of 32-bit code (the encodings
// a return address follows), or, for IsValidCall64, of 64-bit code.
bool IsValidCall(const uint8_t *end, int length);
bool IsValidCall64(const uint8_t *end, int length);

// The registers, the reason and the threads of a fault as the crash file gives them; returns
// the length written into out (terminated).
size_t codedump_reportData(const struct PlatFault *fault, char *out, size_t size);

// ---- thread registry ----

struct ListNode {
  ListNode *next, *previous;
  void *item;
};
// A doubly linked list between a head and a tail sentinel.
class List {
 public:
  List();
  void Init();
  ListNode head, tail;
};

void InitThreadData(const char *name);
void DeinitThreadData();
void TarvoInitializeThread(const char *name);
void TarvoDeinitializeThread();
// Calls visit for every registered thread, oldest first, within the registry's lock.
void codedump_threads(void (*visit)(uint32_t id, const char *name, void *context), void *context);
