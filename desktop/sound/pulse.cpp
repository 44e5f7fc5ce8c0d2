// The sound card straight through a PulseAudio server, for when SDL would
// reach the card through one: SDL asks the server for a buffer of one
// period and so wakes it (and itself) some sixty times a second; these
// streams hold half a second (2 s without a window) and are refilled as the
// sink takes them, decoded as the server asks for sound, and recording
// comes in fragments of a tenth of a second, as the source's own 16-bit
// samples where it has them. The policy
// (desktop/sound/card.cpp) reaches them through kPulseDevice, at the end.
//
// libpulse is loaded when a stream first opens, as SDL is.
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/pcm16.h"
#include "desktop/sound/backend.h"
#include "desktop/sound/card.h"

namespace desktop {

namespace {
// The playback stream's buffer in the server. The server asks for more as
// its sink takes what it holds: with an idle sink, about once a buffer.
// A program without a window keeps two seconds there, as paplay does, and
// its thread wakes once for each (a quarter of the wake-ups of half a
// second, which cost more than the larger buffer's memory); a window's
// program, whose waits wake every few milliseconds anyway, keeps half a
// second. A play call still returns when little is left (the queue counts
// what the server holds), so neither costs latency.
constexpr double kPlayBufferSeconds = 0.5, kPlayBufferSecondsServedByCaller = 2;
// What a record call waits for at most past its sound: one fragment. It
// is also what a cut (Esc in Record) can miss of the sound before it: the
// server sends what its source has taken a fragment at a time, and a
// changed fragment size does not bring the rest sooner. So it stays a
// tenth of a second, though with an idle sink the server then wakes ten
// times a second for it where it wakes every 2 s for parec's default
// (measured over 6 s: 100 / 250 / 500 / 1000 ms / the default 7.0 / 4.8 /
// 2.9 / 1.5 / 1.0 ms of the server's time).
constexpr double kCaptureFragmentSeconds = 0.1;

struct Pulse {
    decltype(&pa_threaded_mainloop_new) mainloopNew;
    decltype(&pa_threaded_mainloop_free) mainloopFree;
    decltype(&pa_threaded_mainloop_start) mainloopStart;
    decltype(&pa_threaded_mainloop_stop) mainloopStop;
    decltype(&pa_threaded_mainloop_lock) lock;
    decltype(&pa_threaded_mainloop_unlock) unlock;
    decltype(&pa_threaded_mainloop_wait) wait;
    decltype(&pa_threaded_mainloop_signal) signal;
    decltype(&pa_threaded_mainloop_get_api) api;
    decltype(&pa_mainloop_new) plainNew;
    decltype(&pa_mainloop_free) plainFree;
    decltype(&pa_mainloop_get_api) plainApi;
    decltype(&pa_mainloop_iterate) iterate;
    decltype(&pa_mainloop_prepare) prepare;
    decltype(&pa_mainloop_poll) poll;
    decltype(&pa_mainloop_dispatch) dispatch;
    decltype(&pa_context_new) contextNew;
    decltype(&pa_context_connect) contextConnect;
    decltype(&pa_context_disconnect) contextDisconnect;
    decltype(&pa_context_unref) contextUnref;
    decltype(&pa_context_get_state) contextState;
    decltype(&pa_context_set_state_callback) contextOnState;
    decltype(&pa_context_errno) contextErrno;
    decltype(&pa_context_is_pending) contextIsPending;
    decltype(&pa_context_get_sink_info_by_name) sinkInfo;
    decltype(&pa_context_get_source_info_by_name) sourceInfo;
    decltype(&pa_context_get_sink_info_list) sinkInfoList;
    decltype(&pa_context_get_source_info_list) sourceInfoList;
    decltype(&pa_context_get_server_info) serverInfo;
    decltype(&pa_stream_new) streamNew;
    decltype(&pa_stream_unref) streamUnref;
    decltype(&pa_stream_connect_playback) connectPlayback;
    decltype(&pa_stream_connect_record) connectRecord;
    decltype(&pa_stream_disconnect) streamDisconnect;
    decltype(&pa_stream_get_state) streamState;
    decltype(&pa_stream_set_state_callback) streamOnState;
    decltype(&pa_stream_set_write_callback) streamOnWrite;
    decltype(&pa_stream_set_read_callback) streamOnRead;
    decltype(&pa_stream_writable_size) writableSize;
    decltype(&pa_stream_begin_write) beginWrite;
    decltype(&pa_stream_cancel_write) cancelWrite;
    decltype(&pa_stream_write) write;
    decltype(&pa_stream_peek) peek;
    decltype(&pa_stream_drop) drop;
    decltype(&pa_stream_drain) drain;
    decltype(&pa_stream_flush) flush;
    decltype(&pa_stream_update_timing_info) updateTiming;
    decltype(&pa_stream_get_time) streamTime;
    decltype(&pa_stream_get_timing_info) timingInfo;
    decltype(&pa_operation_get_state) operationState;
    decltype(&pa_operation_unref) operationUnref;
    decltype(&pa_usec_to_bytes) usecToBytes;
    decltype(&pa_strerror) strerror;
};
struct PulseStream;

// Everything this way to the card holds.
struct PulseAudio {
    Pulse lib{};  // libpulse's functions, once loaded
    bool loaded = false, tried = false;
    // The start-up check's connection, kept for the first stream: a second
    // connection (its thread, its handshake) would cost the first play as
    // much again. An idle connection costs neither side anything.
    PulseStream* held = nullptr;
    bool stopsHeldAtExit = false;
    // The card's open streams.
    PulseStream* playback = nullptr;
    PulseStream* capture = nullptr;
} pulse;

bool loadPulse() {
    if (pulse.tried) return pulse.loaded;
    pulse.tried = true;
    void* library = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!library) return false;
    struct Entry {
        const char* name;
        void** slot;
    };
    Pulse p{};
    const Entry entries[] = {
        {"pa_threaded_mainloop_new", reinterpret_cast<void**>(&p.mainloopNew)},
        {"pa_threaded_mainloop_free", reinterpret_cast<void**>(&p.mainloopFree)},
        {"pa_threaded_mainloop_start", reinterpret_cast<void**>(&p.mainloopStart)},
        {"pa_threaded_mainloop_stop", reinterpret_cast<void**>(&p.mainloopStop)},
        {"pa_threaded_mainloop_lock", reinterpret_cast<void**>(&p.lock)},
        {"pa_threaded_mainloop_unlock", reinterpret_cast<void**>(&p.unlock)},
        {"pa_threaded_mainloop_wait", reinterpret_cast<void**>(&p.wait)},
        {"pa_threaded_mainloop_signal", reinterpret_cast<void**>(&p.signal)},
        {"pa_threaded_mainloop_get_api", reinterpret_cast<void**>(&p.api)},
        {"pa_mainloop_new", reinterpret_cast<void**>(&p.plainNew)},
        {"pa_mainloop_free", reinterpret_cast<void**>(&p.plainFree)},
        {"pa_mainloop_get_api", reinterpret_cast<void**>(&p.plainApi)},
        {"pa_mainloop_iterate", reinterpret_cast<void**>(&p.iterate)},
        {"pa_mainloop_prepare", reinterpret_cast<void**>(&p.prepare)},
        {"pa_mainloop_poll", reinterpret_cast<void**>(&p.poll)},
        {"pa_mainloop_dispatch", reinterpret_cast<void**>(&p.dispatch)},
        {"pa_context_new", reinterpret_cast<void**>(&p.contextNew)},
        {"pa_context_connect", reinterpret_cast<void**>(&p.contextConnect)},
        {"pa_context_disconnect", reinterpret_cast<void**>(&p.contextDisconnect)},
        {"pa_context_unref", reinterpret_cast<void**>(&p.contextUnref)},
        {"pa_context_get_state", reinterpret_cast<void**>(&p.contextState)},
        {"pa_context_set_state_callback", reinterpret_cast<void**>(&p.contextOnState)},
        {"pa_context_errno", reinterpret_cast<void**>(&p.contextErrno)},
        {"pa_context_is_pending", reinterpret_cast<void**>(&p.contextIsPending)},
        {"pa_context_get_sink_info_by_name", reinterpret_cast<void**>(&p.sinkInfo)},
        {"pa_context_get_source_info_by_name", reinterpret_cast<void**>(&p.sourceInfo)},
        {"pa_context_get_sink_info_list", reinterpret_cast<void**>(&p.sinkInfoList)},
        {"pa_context_get_source_info_list", reinterpret_cast<void**>(&p.sourceInfoList)},
        {"pa_context_get_server_info", reinterpret_cast<void**>(&p.serverInfo)},
        {"pa_stream_new", reinterpret_cast<void**>(&p.streamNew)},
        {"pa_stream_unref", reinterpret_cast<void**>(&p.streamUnref)},
        {"pa_stream_connect_playback", reinterpret_cast<void**>(&p.connectPlayback)},
        {"pa_stream_connect_record", reinterpret_cast<void**>(&p.connectRecord)},
        {"pa_stream_disconnect", reinterpret_cast<void**>(&p.streamDisconnect)},
        {"pa_stream_get_state", reinterpret_cast<void**>(&p.streamState)},
        {"pa_stream_set_state_callback", reinterpret_cast<void**>(&p.streamOnState)},
        {"pa_stream_set_write_callback", reinterpret_cast<void**>(&p.streamOnWrite)},
        {"pa_stream_set_read_callback", reinterpret_cast<void**>(&p.streamOnRead)},
        {"pa_stream_writable_size", reinterpret_cast<void**>(&p.writableSize)},
        {"pa_stream_begin_write", reinterpret_cast<void**>(&p.beginWrite)},
        {"pa_stream_cancel_write", reinterpret_cast<void**>(&p.cancelWrite)},
        {"pa_stream_write", reinterpret_cast<void**>(&p.write)},
        {"pa_stream_peek", reinterpret_cast<void**>(&p.peek)},
        {"pa_stream_drop", reinterpret_cast<void**>(&p.drop)},
        {"pa_stream_drain", reinterpret_cast<void**>(&p.drain)},
        {"pa_stream_flush", reinterpret_cast<void**>(&p.flush)},
        {"pa_stream_update_timing_info", reinterpret_cast<void**>(&p.updateTiming)},
        {"pa_stream_get_time", reinterpret_cast<void**>(&p.streamTime)},
        {"pa_stream_get_timing_info", reinterpret_cast<void**>(&p.timingInfo)},
        {"pa_operation_get_state", reinterpret_cast<void**>(&p.operationState)},
        {"pa_operation_unref", reinterpret_cast<void**>(&p.operationUnref)},
        {"pa_usec_to_bytes", reinterpret_cast<void**>(&p.usecToBytes)},
        {"pa_strerror", reinterpret_cast<void**>(&p.strerror)},
    };
    for (const Entry& e : entries) {
        *e.slot = dlsym(library, e.name);
        if (!*e.slot) return false;
    }
    pulse.lib = p;
    return pulse.loaded = true;
}

// SDL would go to PulseAudio: no other driver named. A device named is
// looked up among the server's own (pickedDevice); one that is none of
// them is left to SDL.
bool sdlWouldUsePulse() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return !driver || !*driver || std::strcmp(driver, "pulseaudio") == 0 || std::strcmp(driver, "pulse") == 0;
}

struct PulseStream {
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop* plain = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    int rateHz = 0;
    // The server's name of the device named (MURMEX_AUDIO_OUT_DEVICE or
    // _IN_DEVICE, which --output and --input set), "" for its default.
    std::string device;
    // Played as 16-bit samples, when the sink takes those: the server then
    // mixes our stream as it comes.
    bool pcm16 = false;
    std::vector<short> converted;
    bool failed = false;
    // Playback: audio not yet in the server, and the sound that is still to
    // be made, under the mainloop's lock.
    std::vector<float> pending;
    CardFeed feed;
    size_t pendingNext = 0;
    double writtenSeconds = 0;
    // The last samples handed to the server, by their place in the stream
    // (`writtenSamples` of them so far), so that a cut can fade out from
    // the one playing.
    // Only what has been written is read, so it is left unset: its pages
    // are touched as the stream reaches them.
    std::unique_ptr<float[]> history;
    size_t historyCapacity = 0;
    uint64_t writtenSamples = 0;
    // When the last sample handed to the server will have been heard, by
    // our clock: the server plays in real time from the first sample it
    // gets (it starts a little later, so this runs a little early).
    double heardBy = 0;
    // Where the program's thread serves the stream: once the feed has
    // made all its sound, the stream's end (`tail`, the decoder's last
    // samples were nothing to follow) is written after it at once, and the
    // server asked to drain, so that the last write and the drain come as
    // early as paplay's. What follows (the next play call's sound, or the
    // same end at the close) takes the tail's place.
    std::vector<float> tail;
    bool tailAhead = false;
    // Writes to the server so far, and the drain last asked for with the
    // writes it covers: the server's word that it has played everything,
    // when no write has followed it.
    uint64_t writes = 0;
    pa_operation* drain = nullptr;
    uint64_t drainCovers = 0;
    // Capture; `delivered` holds 16-bit samples made floats.
    void (*deliver)(void* tag, const float* samples, size_t count) = nullptr;
    std::vector<float> delivered;
    void* tag = nullptr;
};

// A connection runs on libpulse's own thread (`loop`), or, in a program
// with no window to serve, on the program's thread (`plain`): its waits
// for sound serve the connection (servePulse), with no second thread and
// no lock handed to and fro for each of the server's requests.
void lockLoop(PulseStream* s) {
    if (s->loop) pulse.lib.lock(s->loop);
}
void unlockLoop(PulseStream* s) {
    if (s->loop) pulse.lib.unlock(s->loop);
}
// Until the connection's next news: the thread's signal, or one round of
// the program's own loop.
void waitLoop(PulseStream* s) {
    if (s->loop)
        pulse.lib.wait(s->loop);
    else
        pulse.lib.iterate(s->plain, 1, nullptr);
}
void signalLoop(PulseStream* s) {
    if (s->loop) pulse.lib.signal(s->loop, 0);
}


void onContextState(pa_context*, void* s) { signalLoop(static_cast<PulseStream*>(s)); }
void onStreamState(pa_stream*, void* s) { signalLoop(static_cast<PulseStream*>(s)); }

void takeRate(PulseStream* p, uint32_t rateHz) {
    if (rateHz >= 8000 && rateHz <= 192000) p->rateHz = int(rateHz);
}
void onSinkInfo(pa_context*, const pa_sink_info* info, int, void* s) {
    if (info) {
        takeRate(static_cast<PulseStream*>(s), info->sample_spec.rate);
        static_cast<PulseStream*>(s)->pcm16 = info->sample_spec.format == PA_SAMPLE_S16NE;
    }
    signalLoop(static_cast<PulseStream*>(s));
}
void onSourceInfo(pa_context*, const pa_source_info* info, int, void* s) {
    if (info) {
        takeRate(static_cast<PulseStream*>(s), info->sample_spec.rate);
        static_cast<PulseStream*>(s)->pcm16 = info->sample_spec.format == PA_SAMPLE_S16NE;
    }
    signalLoop(static_cast<PulseStream*>(s));
}

// Waits, locked, for an operation to end.
void await(PulseStream* s, pa_operation* o) {
    if (!o) return;
    while (pulse.lib.operationState(o) == PA_OPERATION_RUNNING) waitLoop(s);
    pulse.lib.operationUnref(o);
}

// What the server holds and what its sink has rendered ahead of what is
// heard fit in the server's buffer and this much more: the history a cut
// fades from.
constexpr double kHistoryBeyondBufferSeconds = 0.5;

void remember(PulseStream& s, const float* samples, size_t count) {
    const size_t capacity = s.historyCapacity;
    if (count > capacity) {
        samples += count - capacity;
        s.writtenSamples += count - capacity;
        count = capacity;
    }
    // In at most two pieces: up to the ring's end, then from its start.
    while (count > 0) {
        const size_t at = size_t(s.writtenSamples % capacity), piece = std::min(count, capacity - at);
        std::memcpy(s.history.get() + at, samples, piece * sizeof(float));
        samples += piece;
        count -= piece;
        s.writtenSamples += piece;
    }
}

// What has gone to the server leaves the store, so that the store stays as
// long as what is queued. Under the lock.
void dropWritten(PulseStream& s) {
    s.pending.erase(s.pending.begin(), s.pending.begin() + long(s.pendingNext));
    s.pendingNext = 0;
}

bool drainRunning(const PulseStream& s) {
    return s.drain && pulse.lib.operationState(s.drain) == PA_OPERATION_RUNNING;
}
bool drainCoversAll(const PulseStream& s) { return s.drain && s.drainCovers == s.writes; }

// Asks the server to say when it has played everything written so far (its
// drain), right after a write: the server answers a drain asked for when it
// holds nothing at once, before its sink has played what it took. It keeps
// one drain at a time (a second one asked leaves the first unanswered), so
// none is asked while one runs: that one's answer then comes once all has
// been played, or, had the server run dry before the later writes, earlier,
// and the close asks again (playOutServing). Only where the program's
// thread serves the stream. Under the lock.
void askDrain(PulseStream& s) {
    if (!s.plain || s.failed || s.writes == 0 || drainCoversAll(s) || drainRunning(s)) return;
    if (s.drain) pulse.lib.operationUnref(s.drain);
    s.drain = pulse.lib.drain(s.stream, nullptr, nullptr);
    s.drainCovers = s.writes;
}

// Writes `count` samples `backBytes` before the end of what was written
// (0: after it). Under the lock.
void writeSamples(PulseStream& s, const float* samples, size_t count, size_t backBytes) {
    const size_t sampleBytes = s.pcm16 ? sizeof(short) : sizeof(float);
    const void* data = samples;
    if (s.pcm16) {
        s.converted.resize(count);
        codec::pcm16FromFloat(samples, count, s.converted.data());
        data = s.converted.data();
    }
    if (pulse.lib.write(s.stream, data, count * sampleBytes, nullptr, -int64_t(backBytes), PA_SEEK_RELATIVE) < 0)
        s.failed = true;
    ++s.writes;
}

void countWritten(PulseStream& s, const float* samples, size_t count);

// The tail written ahead goes back: what is written next takes its place.
// Its bytes.
size_t takeBackTail(PulseStream& s) {
    if (!s.tailAhead) return 0;
    const size_t n = s.tail.size();
    s.tailAhead = false;
    s.tail.clear();
    s.writtenSamples -= n;
    s.writtenSeconds -= double(n) / s.rateHz;
    s.heardBy -= double(n) / s.rateHz;
    return n * (s.pcm16 ? sizeof(short) : sizeof(float));
}

// The feed has made all its sound and all of it is in the server: its end
// follows it now, and the drain is asked.
void writeTailAhead(PulseStream& s) {
    if (!s.plain || s.tailAhead || !s.feed.finish || s.failed) return;
    s.tail.clear();
    s.feed.finish(s.feed.tag, s.tail);
    s.tailAhead = true;
    if (s.tail.empty()) return;
    writeSamples(s, s.tail.data(), s.tail.size(), 0);
    countWritten(s, s.tail.data(), s.tail.size());
    askDrain(s);
}

// Hands the server as much as it takes, block by block: each block is
// made (when there is a feed) just before it is written into the buffer
// the server reads, a slice at a time, so that the store stays one slice
// long however much the server asks for (a block of 64 KiB made at once
// touched that much fresh memory in the store and the decoder). Under the
// lock.
constexpr size_t kSliceSamples = 4096;
void fill(PulseStream& s) {
    const size_t sampleBytes = s.pcm16 ? sizeof(short) : sizeof(float);
    for (;;) {
        const size_t writable = pulse.lib.writableSize(s.stream);
        if (writable == size_t(-1) || writable < sampleBytes) return;
        void* block = nullptr;
        size_t bytes = writable;
        if (pulse.lib.beginWrite(s.stream, &block, &bytes) < 0 || !block || bytes < sampleBytes) {
            s.failed = true;
            return;
        }
        const size_t wanted = bytes / sampleBytes;
        size_t count = 0, back = 0;
        while (count < wanted) {
            if (s.pendingNext == s.pending.size()) {
                s.pending.clear();
                s.pendingNext = 0;
                if (!s.feed.make || s.feed.secondsLeft <= 0) break;
                const size_t slice = std::min(wanted - count, kSliceSamples);
                while (s.feed.secondsLeft > 0 && s.pending.size() < slice)
                    s.feed.secondsLeft =
                        s.feed.make(s.feed.tag, double(slice - s.pending.size()) / s.rateHz, s.pending);
                if (s.pending.empty()) break;
            }
            const size_t n = std::min(wanted - count, s.pending.size() - s.pendingNext);
            const float* from = s.pending.data() + s.pendingNext;
            if (s.pcm16)
                codec::pcm16FromFloat(from, n, static_cast<short*>(block) + count);
            else
                std::memcpy(static_cast<float*>(block) + count, from, n * sizeof(float));
            if (count == 0) back = takeBackTail(s);
            countWritten(s, from, n);
            s.pendingNext += n;
            count += n;
        }
        if (count == 0) {
            pulse.lib.cancelWrite(s.stream);
            if (s.feed.make && s.feed.secondsLeft <= 0) writeTailAhead(s);
            return;
        }
        if (pulse.lib.write(s.stream, block, count * sampleBytes, nullptr, -int64_t(back), PA_SEEK_RELATIVE) < 0) {
            s.failed = true;
            return;
        }
        ++s.writes;
        if (s.pendingNext == s.pending.size()) {
            s.pending.clear();
            s.pendingNext = 0;
        }
    }
}

// What was handed to the server: remembered for a cut, and counted.
void countWritten(PulseStream& s, const float* samples, size_t count) {
    remember(s, samples, count);
    s.writtenSeconds += double(count) / s.rateHz;
    s.heardBy = std::max(s.heardBy, nowSeconds()) + double(count) / s.rateHz;
}

// fill, from the program's side: what was written goes to the server now.
// libpulse's thread sends it at once; the program's own loop would only
// when it next runs, which may be after the server has run dry.
void fillAndSend(PulseStream& s) {
    fill(s);
    if (s.plain) pulse.lib.iterate(s.plain, 0, nullptr);
}

void onWritable(pa_stream*, size_t, void* s) { fill(*static_cast<PulseStream*>(s)); }

// Recorded 16-bit samples come as the source's own (the server then does
// not convert them) and become the floats the server would have made of
// them: x / 32768, exact.
void onReadable(pa_stream* stream, size_t, void* s) {
    auto* p = static_cast<PulseStream*>(s);
    const size_t sampleBytes = p->pcm16 ? sizeof(short) : sizeof(float);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pulse.lib.peek(stream, &data, &bytes) == 0 && bytes > 0) {
        const size_t count = bytes / sampleBytes;
        if (data && !p->pcm16) {
            p->deliver(p->tag, static_cast<const float*>(data), count);
        } else {
            // 16-bit samples as floats; a hole in the stream, quiet of its length.
            p->delivered.resize(count);
            const short* in = static_cast<const short*>(data);
            for (size_t i = 0; i < count; ++i) p->delivered[i] = in ? float(in[i]) / 32768.0f : 0.0f;
            p->deliver(p->tag, p->delivered.data(), count);
        }
        pulse.lib.drop(stream);
    }
}

void release(PulseStream* s) {
    if (!s) return;
    if (s->loop || s->plain) {
        lockLoop(s);
        if (s->drain) pulse.lib.operationUnref(s->drain);
        s->drain = nullptr;
        if (s->stream) {
            pulse.lib.streamDisconnect(s->stream);
            pulse.lib.streamUnref(s->stream);
        }
        if (s->context) {
            pulse.lib.contextDisconnect(s->context);
            pulse.lib.contextUnref(s->context);
        }
        unlockLoop(s);
        if (s->loop) {
            pulse.lib.mainloopStop(s->loop);
            pulse.lib.mainloopFree(s->loop);
        }
        if (s->plain) pulse.lib.plainFree(s->plain);
    }
    delete s;
}

// A connected context, its mainloop running and locked; null (with the
// reason in `why`) when there is no server.
PulseStream* connectContext(bool ownThread, std::string& why) {
    if (!loadPulse()) {
        why = "libpulse.so.0 does not load";
        return nullptr;
    }
    auto* s = new PulseStream;
    s->rateHz = 48000;
    if (ownThread) {
        s->loop = pulse.lib.mainloopNew();
        if (!s->loop || pulse.lib.mainloopStart(s->loop) < 0) {
            if (s->loop) pulse.lib.mainloopFree(s->loop);
            s->loop = nullptr;
        }
    } else {
        s->plain = pulse.lib.plainNew();
    }
    if (!s->loop && !s->plain) {
        why = "no PulseAudio main loop";
        release(s);
        return nullptr;
    }
    lockLoop(s);
    s->context = pulse.lib.contextNew(s->loop ? pulse.lib.api(s->loop) : pulse.lib.plainApi(s->plain), programName());
    if (s->context) {
        pulse.lib.contextOnState(s->context, onContextState, s);
        // Never start a server of our own: no server means no PulseAudio.
        if (pulse.lib.contextConnect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            for (;;) {
                pa_context_state_t state = pulse.lib.contextState(s->context);
                if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
                waitLoop(s);
            }
        }
    }
    if (!s->context || pulse.lib.contextState(s->context) != PA_CONTEXT_READY) {
        why = s->context ? pulse.lib.strerror(pulse.lib.contextErrno(s->context)) : "no PulseAudio context";
        unlockLoop(s);
        release(s);
        return nullptr;
    }
    return s;
}

// A connection still kept when the program ends is left for the exit to
// close (taking it down costs 1.2 ms); only its thread is stopped first,
// before libpulse is unloaded under it.
void stopHeldAtExit() {
    if (pulse.held && pulse.held->loop) pulse.lib.mainloopStop(pulse.held->loop);
}
void keep(PulseStream* s) {
    if (!pulse.stopsHeldAtExit) std::atexit(stopHeldAtExit);
    pulse.stopsHeldAtExit = true;
    pulse.held = s;
}

// The server's sinks and sources, and which are its defaults, asked over
// the connection `s` (locked).
struct Listing {
    PulseStream* s;
    std::vector<SoundDevice>* devices;
    std::string defaultSink, defaultSource;
};
void onSinkEntry(pa_context*, const pa_sink_info* info, int eol, void* l) {
    auto* listing = static_cast<Listing*>(l);
    if (eol == 0 && info && info->name)
        listing->devices->push_back({info->name, info->description ? info->description : info->name, false, false,
                                     false});
    signalLoop(listing->s);
}
void onSourceEntry(pa_context*, const pa_source_info* info, int eol, void* l) {
    auto* listing = static_cast<Listing*>(l);
    if (eol == 0 && info && info->name)
        listing->devices->push_back({info->name, info->description ? info->description : info->name, true,
                                     info->monitor_of_sink != PA_INVALID_INDEX, false});
    signalLoop(listing->s);
}
void onServerInfo(pa_context*, const pa_server_info* info, void* l) {
    auto* listing = static_cast<Listing*>(l);
    if (info && info->default_sink_name) listing->defaultSink = info->default_sink_name;
    if (info && info->default_source_name) listing->defaultSource = info->default_source_name;
    signalLoop(listing->s);
}
void askDevices(PulseStream* s, std::vector<SoundDevice>& devices) {
    Listing listing{s, &devices, {}, {}};
    await(s, pulse.lib.sinkInfoList(s->context, onSinkEntry, &listing));
    await(s, pulse.lib.sourceInfoList(s->context, onSourceEntry, &listing));
    await(s, pulse.lib.serverInfo(s->context, onServerInfo, &listing));
    for (SoundDevice& d : devices)
        d.isDefault = d.name == (d.capture ? listing.defaultSource : listing.defaultSink);
}

// The server's name of the device that MURMEX_AUDIO_OUT_DEVICE (or, for
// `capture`, _IN_DEVICE) names, by its name or its description, in
// `device` ("" for the default). False when the name picks none of the
// server's devices: the card is then reached through SDL, which takes
// SDL's names (and says so when it does not know that one either).
bool pickedDevice(PulseStream* s, bool capture, std::string& device) {
    device.clear();
    const char* asked = std::getenv(capture ? "MURMEX_AUDIO_IN_DEVICE" : "MURMEX_AUDIO_OUT_DEVICE");
    if (!asked || !*asked) return true;
    std::vector<SoundDevice> devices;
    askDevices(s, devices);
    const int picked = pickSoundDevice(devices, asked, capture);
    if (picked < 0) return false;
    device = devices[size_t(picked)].name;
    return true;
}

// A connected context (the one held, while it still works) and a new
// stream at the server's own rate, the mainloop running and locked; null
// (with the reason in `why`) when there is no server. With no
// `streamName`, the context alone.
PulseStream* connect(const char* streamName, bool capture, std::string& why) {
    // Capture delivers as the sound comes, and a window's program waits
    // serving its window: both on libpulse's thread.
    const bool ownThread = capture || soundServesWindow();
    PulseStream* s = pulse.held;
    pulse.held = nullptr;
    if (s) {
        lockLoop(s);
        if (pulse.lib.contextState(s->context) != PA_CONTEXT_READY || (s->loop != nullptr) != ownThread) {
            unlockLoop(s);
            release(s);
            s = nullptr;
        }
    }
    if (!s) s = connectContext(ownThread, why);
    if (!s) return nullptr;
    if (capture) s->deliver = [](void*, const float*, size_t) {};
    if (!streamName) return s;
    if (!pickedDevice(s, capture, s->device)) {
        why = "the device named is not the sound server's";
        unlockLoop(s);
        release(s);
        return nullptr;
    }
    // The device's own rate and format, so that the server need not
    // convert (the server's names for its defaults: one question).
    const char* device = s->device.c_str();
    await(s, capture ? pulse.lib.sourceInfo(s->context, *device ? device : "@DEFAULT_SOURCE@", onSourceInfo, s)
                     : pulse.lib.sinkInfo(s->context, *device ? device : "@DEFAULT_SINK@", onSinkInfo, s));
    const pa_sample_spec spec{s->pcm16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE, uint32_t(s->rateHz), 1};
    s->stream = pulse.lib.streamNew(s->context, streamName, &spec, nullptr);
    if (!s->stream) {
        why = pulse.lib.strerror(pulse.lib.contextErrno(s->context));
        unlockLoop(s);
        release(s);
        return nullptr;
    }
    pulse.lib.streamOnState(s->stream, onStreamState, s);
    return s;
}

// Waits, locked, for the stream to be ready; false (unlocked, released)
// when it fails.
bool ready(PulseStream*& s, std::string& why) {
    for (;;) {
        pa_stream_state_t state = pulse.lib.streamState(s->stream);
        if (state == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(state)) break;
        waitLoop(s);
    }
    why = pulse.lib.strerror(pulse.lib.contextErrno(s->context));
    unlockLoop(s);
    release(s);
    s = nullptr;
    return false;
}

uint32_t bytesFor(const PulseStream& s, double seconds) {
    const pa_sample_spec spec{s.pcm16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE, uint32_t(s.rateHz), 1};
    return uint32_t(pulse.lib.usecToBytes(pa_usec_t(seconds * 1e6), &spec));
}

// A playback stream at the default sink's own rate; null, with the reason
// in `why`, when there is no server to take it.
PulseStream* openPulsePlayback(std::string& why) {
    PulseStream* s = connect("playback", false, why);
    if (!s) return nullptr;
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    const double bufferSeconds = s->plain ? kPlayBufferSecondsServedByCaller : kPlayBufferSeconds;
    attr.tlength = bytesFor(*s, bufferSeconds);
    // Playing starts (and starts again after running dry) with the first
    // sample: a stream's last few samples are never kept back.
    attr.prebuf = sizeof(float);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    pulse.lib.streamOnWrite(s->stream, onWritable, s);
    // No timing updates (the clock above is enough), and the sink's
    // latency left to the sink: asking for a low one would wake the server
    // for every few milliseconds of sound.
    if (pulse.lib.connectPlayback(s->stream, s->device.empty() ? nullptr : s->device.c_str(), &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        why = pulse.lib.strerror(pulse.lib.contextErrno(s->context));
        unlockLoop(s);
        release(s);
        return nullptr;
    }
    if (!ready(s, why)) return nullptr;
    s->historyCapacity = size_t((bufferSeconds + kHistoryBeyondBufferSeconds) * s->rateHz);
    s->history.reset(new float[s->historyCapacity]);
    unlockLoop(s);
    return s;
}

void queuePulse(PulseStream* s, const float* samples, size_t count) {
    lockLoop(s);
    if (s->tailAhead && s->pending.size() == s->pendingNext && count == s->tail.size() &&
        std::equal(samples, samples + count, s->tail.begin())) {
        // The end written ahead is this very end: it stays, and so does the
        // drain asked after it.
        s->tailAhead = false;
        s->tail.clear();
        unlockLoop(s);
        return;
    }
    if (!s->failed) {
        dropWritten(*s);
        s->pending.insert(s->pending.end(), samples, samples + count);
        fillAndSend(*s);
    }
    unlockLoop(s);
}

// The stream is filled from the feed at once, and then as the server asks.
void feedPulse(PulseStream* s, const CardFeed& feed) {
    lockLoop(s);
    s->feed = feed;
    if (!s->failed) fillAndSend(*s);
    unlockLoop(s);
}

// Ends the feed: `make` is not called again once this returns. Unless
// `dropRest`, what it had left is made and queued first.
void endPulseFeed(PulseStream* s, bool dropRest) {
    lockLoop(s);
    CardFeed& f = s->feed;
    if (!dropRest && !s->failed)
        while (f.make && f.secondsLeft > 0) f.secondsLeft = f.make(f.tag, f.secondsLeft, s->pending);
    f = CardFeed{};
    if (!s->failed) fillAndSend(*s);
    unlockLoop(s);
}

// What is queued and not yet heard: what the feed has still to make, what
// waits to go to the server and what the server holds. 0 once the stream
// has failed.
double pulseQueuedSeconds(PulseStream* s) {
    lockLoop(s);
    double seconds = 0;
    if (!s->failed && pulse.lib.streamState(s->stream) == PA_STREAM_READY) {
        seconds = s->feed.secondsLeft + double(s->pending.size() - s->pendingNext) / s->rateHz;
        seconds += std::max(0.0, s->heardBy - nowSeconds());
    }
    unlockLoop(s);
    return seconds;
}

void onDrained(pa_stream*, int, void* s) { signalLoop(static_cast<PulseStream*>(s)); }
void onTiming(pa_stream*, int, void* s) { signalLoop(static_cast<PulseStream*>(s)); }
void onFlushed(pa_stream*, int, void* s) { signalLoop(static_cast<PulseStream*>(s)); }

// Ends the sound at once: drops what waits and what the server holds, but
// for `keepSeconds` from the sample playing now and a fade of
// `fadeSeconds` after them.
void cutPulsePlayback(PulseStream* s, double keepSeconds, double fadeSeconds) {
    lockLoop(s);
    s->feed = CardFeed{};
    s->pending.clear();
    s->pendingNext = 0;
    pa_usec_t playedUs = 0;
    if (s->failed || pulse.lib.streamState(s->stream) != PA_STREAM_READY || s->writtenSamples == 0) {
        unlockLoop(s);
        return;
    }
    // Where the sink plays now, asked of the server (the stream asks for
    // no timing updates as it plays).
    const double asked = nowSeconds();
    await(s, pulse.lib.updateTiming(s->stream, onTiming, s));
    // The flush takes about as long to reach the server as the answer took
    // to come: a busy machine keeps more as it was, so that the fade is
    // not dropped as already played.
    keepSeconds = std::max(keepSeconds, 2 * (nowSeconds() - asked));
    const size_t sampleBytes = s->pcm16 ? sizeof(short) : sizeof(float);
    const uint64_t capacity = s->historyCapacity;
    uint64_t from = s->writtenSamples;
    if (pulse.lib.streamTime(s->stream, &playedUs) == 0)
        from = std::min<uint64_t>(s->writtenSamples, uint64_t(double(playedUs) * s->rateHz / 1e6));
    from = std::max(from, s->writtenSamples > capacity ? s->writtenSamples - capacity : 0);
    // What the sink has taken already: a sink that cannot take it back
    // plays it, so the fade comes after it.
    uint64_t taken = from;
    if (const pa_timing_info* t = pulse.lib.timingInfo(s->stream); t && !t->read_index_corrupt && t->read_index > 0)
        taken = std::clamp<uint64_t>(uint64_t(t->read_index) / sampleBytes, from, s->writtenSamples);
    // From the sample playing to what the sink has taken, and `keepSeconds`
    // more as they were (the time the flush takes to reach the sink), then
    // a fade to nothing, so that the sound ends without a click. The server
    // drops what of it has been played meanwhile and plays the rest where
    // it was.
    const uint64_t fadeFrom = taken + uint64_t(keepSeconds * s->rateHz);
    const uint64_t fade = std::max<uint64_t>(1, uint64_t(fadeSeconds * s->rateHz));
    const uint64_t to = std::min(s->writtenSamples, fadeFrom + fade);
    std::vector<float> tail;
    for (uint64_t i = from; i < to; ++i) tail.push_back(s->history[size_t(i % capacity)]);
    if (to > fadeFrom) fadeToNothing(tail.data() + (fadeFrom - from), size_t(to - fadeFrom), size_t(fade));
    // Flushed and rewritten in one go: the server takes both in order.
    pa_operation* flushed = pulse.lib.flush(s->stream, onFlushed, s);
    if (!tail.empty()) {
        const void* data = tail.data();
        if (s->pcm16) {
            s->converted.resize(tail.size());
            codec::pcm16FromFloat(tail.data(), tail.size(), s->converted.data());
            data = s->converted.data();
        }
        if (pulse.lib.write(s->stream, data, tail.size() * sampleBytes, nullptr, int64_t(from * sampleBytes),
                            PA_SEEK_ABSOLUTE) < 0)
            s->failed = true;
        ++s->writes;
    }
    await(s, flushed);
    s->tailAhead = false;  // in the fade, or dropped with the rest
    s->tail.clear();
    s->writtenSamples = to;  // a later write follows the fade
    s->heardBy = nowSeconds() + double(to - from) / s->rateHz;
    unlockLoop(s);
}

// Waits until the server has played everything, then releases the stream;
// with `keepConnection`, its connection is kept for the next stream (as
// the start-up check keeps one) unless one is kept already.
void closePulsePlayback(PulseStream* s, bool keepConnection) {
    if (!s) return;
    lockLoop(s);
    if (!s->failed && pulse.lib.streamState(s->stream) == PA_STREAM_READY && s->writtenSeconds > 0) {
        // One drain at a time (askDrain): the one asked ahead ends first.
        while (drainRunning(*s)) waitLoop(s);
        if (!drainCoversAll(*s) || pulse.lib.operationState(s->drain) != PA_OPERATION_DONE)
            await(s, pulse.lib.drain(s->stream, onDrained, s));
    }
    if (s->drain) pulse.lib.operationUnref(s->drain);
    s->drain = nullptr;
    if (keepConnection && !pulse.held && pulse.lib.contextState(s->context) == PA_CONTEXT_READY) {
        // The connection goes on as the one kept for the next stream; the
        // stream's callbacks go first, since its last news comes later.
        pulse.lib.streamOnState(s->stream, nullptr, nullptr);
        pulse.lib.streamOnWrite(s->stream, nullptr, nullptr);
        pulse.lib.streamDisconnect(s->stream);
        pulse.lib.streamUnref(s->stream);
        // A connection that the program's thread serves is not served
        // while it is kept: the server hears of the stream's end now.
        if (s->plain)
            while (pulse.lib.contextIsPending(s->context) && pulse.lib.contextState(s->context) == PA_CONTEXT_READY)
                waitLoop(s);
        auto* kept = new PulseStream;
        kept->rateHz = 48000;
        kept->loop = s->loop;
        kept->plain = s->plain;
        kept->context = s->context;
        pulse.lib.contextOnState(kept->context, onContextState, kept);
        unlockLoop(s);
        delete s;
        keep(kept);
        return;
    }
    unlockLoop(s);
    release(s);
}

// A capture stream from the default source at its own rate: `deliver`
// gets the samples as they come, on the stream's own thread.
PulseStream* openPulseCapture(CardDelivery deliver, void* tag, std::string& why) {
    PulseStream* s = connect("capture", true, why);
    if (!s) return nullptr;
    s->deliver = deliver;
    s->tag = tag;
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = bytesFor(*s, kCaptureFragmentSeconds);
    pulse.lib.streamOnRead(s->stream, onReadable, s);
    if (pulse.lib.connectRecord(s->stream, s->device.empty() ? nullptr : s->device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        why = pulse.lib.strerror(pulse.lib.contextErrno(s->context));
        unlockLoop(s);
        release(s);
        return nullptr;
    }
    if (!ready(s, why)) return nullptr;
    unlockLoop(s);
    return s;
}

void closePulseCapture(PulseStream* s) { release(s); }

// A program with no window serves its playback's connection from its own
// thread: while it waits for sound it calls servePulse, which sleeps at
// most `seconds` and wakes early for the server's news (and for a signal).
void servePulse(PulseStream* s, double seconds) {
    if (!s->plain) return;
    const int us = int(std::clamp(seconds, 0.0, 10.0) * 1e6);
    if (pulse.lib.prepare(s->plain, us) < 0) return;
    // A failed poll still leaves the loop to be dispatched before it is
    // prepared again; only a loop told to quit (never, here) is done.
    if (pulse.lib.poll(s->plain) == -2) return;
    pulse.lib.dispatch(s->plain);
}

// Whether the stream is open and has not failed.
bool pulseRunning(PulseStream* s) {
    if (!s) return false;
    lockLoop(s);
    bool running = !s->failed && pulse.lib.streamState(s->stream) == PA_STREAM_READY;
    unlockLoop(s);
    return running;
}

// --- The way to the card: the streams above as the policy uses them.

// SDL would reach the card through the server, and libpulse loads.
bool wanted(bool) {
    return sdlWouldUsePulse() && loadPulse();
}

// Through a PulseAudio server, SDL is not needed to know there is a card:
// the server answering is enough (and costs a fraction of SDL's start).
// The connection is kept for the next stream that opens, or until the
// playback half closes.
bool answers(std::string& why) {
    PulseStream* s = connect(nullptr, false, why);
    if (!s) return false;
    unlockLoop(s);
    keep(s);
    return true;
}

// A program with a window lets the kept connection go with its playback
// half; one without leaves it to the exit (closePlayback).
void halfClosed(bool capture) {
    if (capture || !soundServesWindow()) return;
    release(pulse.held);
    pulse.held = nullptr;
}

bool openPlayback(int& rateHz, std::string& why) {
    pulse.playback = openPulsePlayback(why);
    if (!pulse.playback) return false;
    rateHz = pulse.playback->rateHz;
    return true;
}

void queuePlayback(const float* samples, size_t count) { queuePulse(pulse.playback, samples, count); }
double queuedSeconds() { return pulseQueuedSeconds(pulse.playback); }
// The stream makes the sound as the server asks for it: on libpulse's
// thread under the stream's lock, or, where the program's thread serves
// the stream, in servePulse.
void feedPlayback(const CardFeed& feed) { feedPulse(pulse.playback, feed); }
void endFeed(bool dropRest) { endPulseFeed(pulse.playback, dropRest); }
void cutPlayback(double keepSeconds, double fadeSeconds) {
    cutPulsePlayback(pulse.playback, keepSeconds, fadeSeconds);
}

// Waits for sound, as waitForSound; a stream that the program's thread
// serves is served meanwhile (the stream stays open while a call waits).
void waitServing(double seconds) {
    PulseStream* stream = pulse.playback;
    if (!(stream && stream->plain)) return waitForSound(seconds);
    seconds = std::clamp(seconds, 0.001, soundWaitSeconds());
    for (double until = nowSeconds() + seconds, now = nowSeconds(); now < until && !callCut(); now = nowSeconds())
        servePulse(stream, until - now);
}

// Waits, serving the stream, until the server has played everything it was
// given (the drain asked for as the last of it went in, as paplay asks for
// its own) or the call is cut; whether it has. Only where the program's
// thread serves the stream: the end of murplay is then the server's answer,
// where it was a drain asked for once the program's clock had run out,
// which the server answers a while later (on an idle sink, about 2 s).
bool playOutServing() {
    PulseStream* s = pulse.playback;
    if (!s || !s->plain || s->failed || pulse.lib.streamState(s->stream) != PA_STREAM_READY) return false;
    while (!callCut() && !s->failed) {
        if (drainRunning(*s)) {
            servePulse(s, soundWaitSeconds());
            continue;
        }
        if (!drainCoversAll(*s) || pulse.lib.operationState(s->drain) != PA_OPERATION_DONE) {
            // No drain covers the last write: the last samples are written
            // again where they were (the same sound) and a drain asked
            // right after them.
            const size_t n = size_t(std::min<uint64_t>({s->writtenSamples, s->historyCapacity, 64}));
            std::vector<float> last(n);
            for (size_t i = 0; i < n; ++i)
                last[i] = s->history[size_t((s->writtenSamples - n + i) % s->historyCapacity)];
            writeSamples(*s, last.data(), n, n * (s->pcm16 ? sizeof(short) : sizeof(float)));
            askDrain(*s);
            if (!drainRunning(*s)) return false;
            continue;
        }
        // A server that holds nothing when the drain reaches it (its sink
        // took the last write first) answers at once, before the sink has
        // played what it took: never before the program's clock has heard
        // it all.
        const double left = s->heardBy - nowSeconds();
        if (left <= 0) return true;
        servePulse(s, left);
    }
    return false;
}

// Between calls, the keeper serves a stream that the program's thread
// serves in its calls.
void serveBetweenCalls() {
    if (pulse.playback && pulse.playback->plain) servePulse(pulse.playback, 0);
}

// A stream to the sound server is closed by its drain once this much is
// left to hear.
constexpr double kPulseDrainSeconds = 0.05;

// Without a window (murplay) the connection stays for the next stream
// and, at the end, for the exit to close: taking it down costs more than a
// second's playing (1.2 ms). A program with a window lets it go, so that it
// holds nothing of the server's while it waits for keys.
void closePlayback() {
    closePulsePlayback(pulse.playback, !soundServesWindow());
    pulse.playback = nullptr;
}

bool openCapture(CardDelivery deliver, void* tag, int& rateHz, std::string& why) {
    pulse.capture = openPulseCapture(deliver, tag, why);
    if (!pulse.capture) return false;
    rateHz = pulse.capture->rateHz;
    return true;
}

void closeCapture() {
    closePulseCapture(pulse.capture);
    pulse.capture = nullptr;
}

bool running(bool capture) { return pulseRunning(capture ? pulse.capture : pulse.playback); }

// The server's devices, monitors among the inputs, over a connection of
// their own.
bool list(std::vector<SoundDevice>& devices, std::string& source, std::string& why) {
    PulseStream* s = connectContext(false, why);
    if (!s) return false;
    askDevices(s, devices);
    unlockLoop(s);
    release(s);
    source = "the PulseAudio server";
    return true;
}
}  // namespace

const CardDevice kPulseDevice{
    .wanted = wanted,
    .answers = answers,
    .halfClosed = halfClosed,
    .list = list,
    .openPlayback = openPlayback,
    .queue = queuePlayback,
    .secondsQueued = queuedSeconds,
    .feed = feedPlayback,
    .endFeed = endFeed,
    .cut = cutPlayback,
    .wait = waitServing,
    .serve = serveBetweenCalls,
    .drainedByClose = kPulseDrainSeconds,
    .periodSeconds = nullptr,
    .playOut = playOutServing,
    .closePlayback = closePlayback,
    .openCapture = openCapture,
    .startCapture = nullptr,
    .closeCapture = closeCapture,
    .running = running,
};

}  // namespace desktop
