#!/usr/bin/env bash
# No control byte reaches a terminal from murplay or murmex: on a pty of
# their own, with descriptions, file names, options and environment values
# full of escape sequences, C0 and C1 controls, in both text forms, every
# byte that comes out is checked. Only the line ends pass (CR LF, and the
# CR that the pty itself puts before a LF).
source "$(dirname "$0")/lib.sh"
cd "$WORK"
export MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 LC_ALL=C.UTF-8

evil=$'\e]0;owned\a\e[2J\e[31m\x9b2J\x9d0;t\x9c\x07\x08\x7f'
# A .MUR file whose description holds every C0 control, ESC sequences and C1 bytes.
{
    printf 'x'
    for ((c = 1; c < 32; c++)); do printf "\\x$(printf %02x $c)"; done
    printf '%s' "$evil"
    head -c $((80 - 1 - 31 - $(printf '%s' "$evil" | wc -c))) /dev/zero
    printf '\x10\x0e\x10\x00\x00\x00'
    head -c 16 /dev/zero
} >E.MUR
[ "$(stat -c %s E.MUR)" = 102 ] || fail "E.MUR is $(stat -c %s E.MUR) bytes"
printf 'RIFF%100s' "" >"$evil.wav"
mkdir ".$evil"
cp E.MUR ".$evil/hidden.mur"

start_display
# Runs a program on a pty and checks all it wrote there. Arguments: a name
# for the run, then the command; MURMEX_* come from the environment.
"$PYTHON" - "$MURPLAY" "$MURMEX" "$evil" <<'EOF' >pty.txt
import os, pty, select, signal, subprocess, sys, time

murplay, murmex, evil = sys.argv[1], sys.argv[2], sys.argv[3].encode("utf-8", "surrogateescape")

def acting_byte(out):
    """The offset of the first byte that a terminal would act on, or -1."""
    i = 0
    while i < len(out):
        b = out[i]
        if b < 0x80:
            # CR LF, and the CR the pty puts before the LF of one
            line_end = b == 0x0A or (b == 0x0D and (out[i + 1:i + 2] == b"\n" or out[i + 1:i + 3] == b"\r\n"))
            if (b < 0x20 and not line_end) or b == 0x7F:
                return i
            i += 1
            continue
        for n in (4, 3, 2):
            try:
                c = out[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(c) == 1:
                if 0x80 <= ord(c) < 0xA0:
                    return i
                i += n
                break
        else:
            if b < 0xA0:
                return i  # a raw C1 byte
            i += 1        # a code page 437 byte of DOS text
    return -1

def on_pty(args, env_extra, end_after=None):
    master, slave = os.openpty()
    env = dict(os.environ, **env_extra)
    p = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=env)
    os.close(slave)
    out = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if end_after and end_after in out and p.poll() is None:
            p.send_signal(signal.SIGTERM)
            end_after = None
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                piece = os.read(master, 65536)
            except OSError:
                break  # the program and all its copies of the pty are gone
            if not piece:
                break
            out += piece
    else:
        p.kill()
    p.wait()
    os.close(master)
    return out

def check(name, out, must_hold):
    at = acting_byte(out)
    if at >= 0:
        print(f"FAIL {name}: byte {out[at]:#04x} at {at}: {out[max(0, at - 20):at + 20]!r}")
    elif must_hold not in out:
        print(f"FAIL {name}: no {must_hold!r} in {out[:300]!r}")
    else:
        print(f"ok {name}")

os.environ.pop("MURMEX_DOS_TEXT", None)
for dos in ("", "1"):
    form = "DOS text" if dos else "UTF-8"
    env = {"MURMEX_DOS_TEXT": dos}
    check(f"murplay, {form}: a description", on_pty([murplay, "/D", "E"], env), b"E.MUR x")
    check(f"murplay, {form}: names on stderr",
          on_pty([murplay, evil + b".wav", b"/no/" + evil + b"/x.mur", b"." + evil + b"/hidden.mur"], env),
          b"not a .MUR file")
    check(f"murplay, {form}: an option", on_pty([murplay, b"-" + evil], env), b"unknown option")
    check(f"murplay, {form}: a sound file's name",
          on_pty([murplay, "E"], dict(env, MURMEX_SOUND="wav", MURMEX_SOUND_OUT=b"/no/" + evil)), b"sound file")
    check(f"murplay, {form}: the sound backend's name",
          on_pty([murplay, "E"], dict(env, MURMEX_SOUND=evil, SDL_AUDIODRIVER="dummy")), b"MURMEX_SOUND=")
# murmex: an option, said before any window; a sound backend's name, said
# as the window opens, and then ended by SIGTERM.
check("murmex: an option", on_pty([murmex, b"-" + evil], {}), b"unknown option")
check("murmex: the sound backend's name",
      on_pty([murmex], {"MURMEX_SOUND": evil, "SDL_AUDIODRIVER": "dummy"}, b"sound card\r\n"), b"MURMEX_SOUND=")
EOF
if grep -v '^ok ' pty.txt; then fail "a control byte reached a terminal (see above)"; fi
[ "$(grep -c '^ok ' pty.txt)" = 12 ] || fail "not every run was checked: $(cat pty.txt)"
echo "terminal: no control byte from murplay or murmex reaches a pty, in either text form"
