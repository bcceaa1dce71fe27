#!/usr/bin/env python3
"""Plays the human side of a PyChess game against an engine, by clicking the board with xdotool.

PyChess turns pondering off when both players are engines, so a game with pondering needs a
human side. This script is that side: it reads the engine's traffic as logged by uci_tee.py,
asks a move-picking engine (Debian's stockfish by default) for the human's reply after each
answer of the engine, and clicks the move's two squares on PyChess's board.

The human side must be White with the board unrotated (White at the bottom), and PyChess's
"autopromote" set, so a promotion is one click pair too. The board geometry is given in screen
pixels: the top-left corner of a8 and the width of one square.

  DISPLAY=:47 tools/gui/pychess_human.py --log /work/data/h40g/pychess-kestrune.log \
      --board 195,159,60 --movetime 150 --shots /work/data/h40g/pychess-shots

Ends when the game is over for the human (no legal move), when the engine falls silent, or
after --max-moves. Prints one line per move: the engine's clock as PyChess last gave it.
"""
import argparse
import os
import re
import subprocess
import sys
import time


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--log", required=True, help="the engine's traffic as uci_tee.py writes it")
    p.add_argument("--board", required=True, help="X,Y,SQUARE: a8's top-left corner and square size")
    p.add_argument("--picker", default="/usr/games/stockfish", help="engine choosing the human's moves")
    p.add_argument("--picker-option", action="append", default=[], help="NAME=VALUE for the picker")
    p.add_argument("--movetime", type=int, default=150, help="the picker's time per move, ms")
    p.add_argument("--max-moves", type=int, default=300)
    p.add_argument("--silence", type=float, default=30.0, help="seconds without an answer that end it")
    p.add_argument("--shots", help="directory for screenshots once the engine's clock is low")
    p.add_argument("--low-clock", type=int, default=10000, help="ms from which screenshots are taken")
    return p.parse_args()


class Picker:
    """The engine that picks the human's moves, over its own UCI pipe."""

    def __init__(self, command, options):
        self.proc = subprocess.Popen([command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.send("uci")
        self.wait("uciok")
        for opt in options:
            name, value = opt.split("=", 1)
            self.send(f"setoption name {name} value {value}")
        self.send("isready")
        self.wait("readyok")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, prefix):
        for line in self.proc.stdout:
            if line.startswith(prefix):
                return line.strip()
        raise RuntimeError("picker closed")

    def move(self, position, movetime):
        self.send(position)
        self.send(f"go movetime {movetime}")
        return self.wait("bestmove").split()[1]

    def close(self):
        self.send("quit")
        self.proc.wait(5)


class EngineLog:
    """Follows the engine's log: the position of each real search and the move it answered.

    Every "go" is answered by one bestmove, in order, but the answer to a search the GUI
    stopped may come after the GUI's next "position" and "go" in the log. So the searches are
    kept in a queue, each bestmove closing the oldest. A "go ponder" search becomes real at
    "ponderhit"; one stopped before its hit is a missed ponder, whose answer PyChess ignores,
    and so does this reader."""

    LINE = re.compile(r"^\s*([\d.]+) ([<>#]) (.*)$")

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.position = None  # the last "position" command sent
        self.searches = []  # open searches, oldest first: [position, real]
        self.clock = None  # the engine's own time in the last "go", ms
        self.last_activity = time.monotonic()
        self.gui_moved = False  # PyChess told the engine about a move since the last check

    def poll(self):
        """Reads new lines; returns (position, move) for each real answer, in order."""
        answers = []
        if not os.path.exists(self.path):
            return answers
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        # A partial last line is read again next time.
        cut = data.rfind(b"\n") + 1
        self.offset += cut
        for raw in data[:cut].decode("utf-8", "replace").splitlines():
            # A new engine process (a new game): searches of the last one are never answered.
            if raw.startswith("# start"):
                self.searches.clear()
                continue
            m = self.LINE.match(raw)
            if not m:
                continue
            self.last_activity = time.monotonic()
            direction, text = m.group(2), m.group(3)
            if direction == ">":
                if text.startswith("position"):
                    self.position = text
                    self.gui_moved = True
                elif text.startswith("go"):
                    self.searches.append([self.position, " ponder" not in text])
                    self.clock = clockOf(text, self.position)
                elif text == "ponderhit":
                    if self.searches:
                        self.searches[-1][1] = True
                    self.gui_moved = True
            elif direction == "<" and text.startswith("bestmove"):
                if self.searches:
                    position, real = self.searches.pop(0)
                    if real:
                        answers.append((position, text.split()[1]))
        return answers


def clockOf(go, position):
    """The time of the engine's side in a "go" line, from the side to move of the position."""
    times = dict(re.findall(r"\b([wb]time) (-?\d+)", go))
    if not times or position is None:
        return None
    # The engine's side: the side to move once the listed moves are played.
    fields = position.split()
    if "fen" in fields:
        i = fields.index("fen")
        white = fields[i + 2] == "w"
    else:
        white = True
    moves = fields[fields.index("moves") + 1:] if "moves" in fields else []
    if len(moves) % 2:
        white = not white
    value = times.get("wtime" if white else "btime")
    return int(value) if value is not None else None


def withMove(position, move):
    if " moves " in position or position.endswith(" moves"):
        return position.rstrip() + " " + move
    return position + " moves " + move


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def square(board, name):
    x0, y0, size = board
    file = ord(name[0]) - ord("a")
    rank = int(name[1])
    return x0 + file * size + size // 2, y0 + (8 - rank) * size + size // 2


def play(board, move):
    fx, fy = square(board, move[0:2])
    tx, ty = square(board, move[2:4])
    click(fx, fy)
    time.sleep(0.08)
    click(tx, ty)


def shot(directory, n):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, f"move{n:03d}.png")
    subprocess.run(["import", "-window", "root", path], check=False)


def main():
    args = parse_args()
    board = tuple(int(v) for v in args.board.split(","))
    picker = Picker(args.picker, args.picker_option)
    log = EngineLog(args.log)
    log.poll()
    # The human is White: the first move is ours, from the starting position.
    position = "position startpos"
    n = 0
    try:
        while n < args.max_moves:
            move = picker.move(position, args.movetime)
            if move in ("(none)", "0000"):
                print("no legal move for the human: game over", flush=True)
                break
            log.gui_moved = False
            play(board, move)
            n += 1
            # PyChess tells the engine about the move: a new position, or a ponderhit.
            deadline = time.monotonic() + 3
            answer = None
            while time.monotonic() < deadline and not log.gui_moved:
                answer = (log.poll() or [None])[-1] or answer
                time.sleep(0.02)
            if not log.gui_moved:
                print(f"move {n} {move}: PyChess took no move, clicking again", flush=True)
                play(board, move)
            # Then the engine's answer to the search that counts.
            while answer is None:
                got = log.poll()
                if got:
                    answer = got[-1]
                elif time.monotonic() - log.last_activity > args.silence:
                    print("the engine is silent: game over or stalled", flush=True)
                    return
                time.sleep(0.02)
            searched, reply = answer
            print(f"move {n} {move} reply {reply} engine-clock {log.clock}", flush=True)
            if args.shots and log.clock is not None and log.clock <= args.low_clock:
                shot(args.shots, n)
            position = withMove(searched, reply)
    finally:
        picker.close()


if __name__ == "__main__":
    sys.exit(main())
