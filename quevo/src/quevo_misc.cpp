// Bottom layer of the library: log sink, byte order, monotonic clock, events used as
// semaphores and the locked list.
#include "quevo/src/quevo_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace {

// The sink and its user pointer change together under the lock, so a line is never handed to
// one sink with the other's pointer; the flag spares the lock while no sink is set.
std::mutex g_log_lock;
quevo_log_sink_t g_log_sink = nullptr;
void* g_log_user = nullptr;
std::atomic<bool> g_log_on{false};

} // namespace

// A null sink turns logging off. A quevo_log call already under way may still reach the old sink
// after this returns, so the old user pointer must outlive such calls.
extern "C" void quevo_set_log_sink(quevo_log_sink_t sink, void* user) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log_sink = sink;
    g_log_user = user;
    g_log_on.store(sink != nullptr, std::memory_order_release);
}

namespace quevo {

void quevo_log(int level, const char* format, ...) {
    if (!g_log_on.load(std::memory_order_acquire))
        return;
    quevo_log_sink_t sink;
    void* user;
    {
        // Copied under the lock but called outside it, so a sink may itself log or replace the
        // sink without a deadlock.
        std::lock_guard<std::mutex> guard(g_log_lock);
        sink = g_log_sink;
        user = g_log_user;
    }
    // The sink may have been removed since the flag was read.
    if (!sink)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    sink(user, level, text);
}

int is_big_endian() {
    static const int big = [] {
        const uint32_t probe = 1;
        return *reinterpret_cast<const unsigned char*>(&probe) == 0 ? 1 : 0;
    }();
    return big;
}

// The steady clock never jumps back but has no fixed relation to the date, so only differences
// between two readings mean anything.
int64_t get_time_sec() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t get_time_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int sem_init(quevo_event** ev, int manual_reset, int initially_set) {
    if (!ev)
        return -1;
    // An existing event is kept with its mode and state, so repeated calls do no harm.
    if (*ev)
        return 0;
    *ev = new quevo_event;
    (*ev)->manual = manual_reset != 0;
    (*ev)->set = initially_set != 0;
    return 0;
}

int sem_wait(quevo_event** ev) {
    if (!ev || !*ev)
        return -1;
    quevo_event* e = *ev;
    std::unique_lock<std::mutex> lock(e->m);
    // The flag is tested under the lock, so a post made before the wait is not lost.
    e->cv.wait(lock, [e] { return e->set; });
    if (!e->manual)
        e->set = false;
    return 0;
}

int sem_trywait(quevo_event** ev) {
    if (!ev || !*ev)
        return -1;
    quevo_event* e = *ev;
    std::lock_guard<std::mutex> lock(e->m);
    // The same -1 stands for an unset event and a missing one.
    if (!e->set)
        return -1;
    if (!e->manual)
        e->set = false;
    return 0;
}

// Posts are not counted: two in a row on an automatic event let only one wait through. A manual
// event stays set and wakes every waiter.
int sem_post(quevo_event** ev) {
    if (!ev || !*ev)
        return -1;
    quevo_event* e = *ev;
    {
        std::lock_guard<std::mutex> lock(e->m);
        e->set = true;
    }
    if (e->manual)
        e->cv.notify_all();
    else
        e->cv.notify_one();
    return 0;
}

// No thread may still be waiting on the event.
int sem_destroy(quevo_event** ev) {
    if (!ev)
        return -1;
    delete *ev;
    *ev = nullptr;
    return 0;
}

int sem_getvalue(quevo_event** ev, int* value) {
    if (!ev || !*ev || !value)
        return -1;
    std::lock_guard<std::mutex> lock((*ev)->m);
    *value = (*ev)->set ? 1 : 0;
    return 0;
}

// Takes no lock, so the caller must hold the list's. Removes the first match and keeps the order
// of the rest.
int quevo_list_remove(quevo_list_t* list, void* item) {
    auto it = std::find(list->items.begin(), list->items.end(), item);
    if (it == list->items.end())
        return -1;
    list->items.erase(it);
    return 0;
}

} // namespace quevo
