#!/usr/bin/env bash
# murmex ends with exit code 0 and a quiet stderr every time: 100 ends in a
# row (eXit and Y, F1 and Y, the close button), each run with SDL's X
# wake-up messages held back 20 ms, as a busy X server takes them in
# (late_send_event.c). Such a message sent just before the window is
# destroyed ends a program with Xlib's BadWindow; murmex sends none. A
# minimal SDL2 window that waits in SDL_WaitEvent shows first that the
# hold-back brings that fault out.
source "$(dirname "$0")/lib.sh"
start_display 800x600
cd "$WORK"
export MURMEX_SOUND=silence LC_ALL=C
LATE=$BUILD/tests/liblate_send_event.so
[ -f "$LATE" ] || fail "$LATE is missing (it is built with the tests)"
PEER=$BUILD/bench/sdl_window_peer

if [ -x "$PEER" ]; then
    # The fault is a race that the hold-back makes likely, not certain (a
    # busy machine can still win it): the peer must show it in one of five
    # tries.
    shown=""
    for ((try = 1; try <= 5; try++)); do
        LD_PRELOAD=$LATE "$PEER" sdlpeer >/dev/null 2>peer.err &
        peer=$!
        peer_win=$(wait_window sdlpeer "$peer") || fail "the SDL peer ended early: $(cat peer.err)"
        # A key first, and time for it, so that the peer is back in its wait
        # (not still taking in the events of its start) when Y comes.
        keys "$peer_win" a
        sleep 0.3
        last_key "$peer_win" y
        wait_exit "$peer" 20
        if [ "$EXIT_CODE" -ne 0 ] && grep -q 'BadWindow' peer.err; then
            shown=$try
            break
        fi
    done
    [ -n "$shown" ] ||
        fail "a wait in SDL_WaitEvent ended cleanly five times with its wake-up held back (exit code $EXIT_CODE): $(cat peer.err)"
else
    echo "note: $PEER is not built (benchmarks off), so the hold-back itself is not checked"
fi

# murmex with the hold-back preloaded, and nothing else (the test's own X
# clients run as usual).
printf '#!/bin/sh\nLD_PRELOAD=%s LATE_SEND_EVENT_LOG=%s exec %s "$@"\n' "$LATE" "$WORK/late.log" "$MURMEX" >late-murmex
chmod +x late-murmex
MURMEX=$WORK/late-murmex

for ((round = 1; round <= 100; round++)); do
    start_murmex stdout stderr
    case $((round % 3)) in
    0)
        keys "$win" x
        expect_screen "$win" "$L_ASK_SAVED" "$LOWER" "ask-x-$round"
        last_key "$win" y
        way="eXit and Y"
        ;;
    1)
        keys "$win" F1
        expect_screen "$win" "$L_ASK_SAVED" "$LOWER" "ask-f1-$round"
        last_key "$win" y
        way="F1 and Y"
        ;;
    2)
        close_window "$win"
        way="the close button"
        ;;
    esac
    wait_exit "$pid" 20
    expect_exit_0 "end $round ($way)" stderr
done
[ ! -s late.log ] || fail "murmex sent $(wc -l <late.log) X wake-up messages"
echo "exit race: 100 ends in a row with exit code 0 and nothing on stderr, no X wake-up message sent"
