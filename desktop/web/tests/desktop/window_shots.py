"""Screenshots of one window of the desktop program under Xvfb, read back as RGB pixels, and the
coloured regions in them (buttons are found by their colour, as a user finds them by sight)."""
import os
import shutil
import subprocess


def _run(cmd, env):
    return subprocess.run(cmd, capture_output=True, text=True, env=env)


class Shot:
    """A screenshot of one window as RGB pixels."""

    def __init__(self, window, env, path):
        subprocess.run(["import", "-window", window, path], env=env, capture_output=True, timeout=20)
        size = _run(["identify", "-format", "%w %h", path], env).stdout.split()
        self.path = path
        self.width, self.height = (int(v) for v in size) if len(size) == 2 else (0, 0)
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, env=env).stdout

    def where(self, colour):
        """The pixels of exactly that colour, as (x, y)."""
        found = []
        data = self.rgb
        target = bytes(colour)
        start = data.find(target)
        while start != -1:
            if start % 3 == 0:
                p = start // 3
                found.append((p % self.width, p // self.width))
                start = data.find(target, start + 3)
            else:
                start = data.find(target, start + 1)
        return found

    def boxes(self, colour, min_width=20, min_height=12):
        """Solid regions of that colour at least this big, top to bottom, as (x0, y0, x1, y1):
        rows with enough of the colour are grouped into bands, and a band is split into the runs
        of columns that hold the colour in at least a third of its rows (a button's label leaves
        its columns coloured above and below the text)."""
        rows = {}
        for x, y in self.where(colour):
            rows.setdefault(y, []).append(x)
        bands, current = [], None
        for y in sorted(rows):
            if len(rows[y]) < min_width:
                continue
            if current and y == current[-1] + 1:
                current.append(y)
            else:
                current = [y]
                bands.append(current)
        found = []
        for band in bands:
            if len(band) < min_height:
                continue
            columns = {}
            for y in band:
                for x in rows[y]:
                    columns[x] = columns.get(x, 0) + 1
            solid = sorted(x for x, n in columns.items() if n * 3 >= len(band))
            if not solid:
                continue
            run_start = prev = solid[0]
            for x in solid[1:] + [None]:
                if x is None or x > prev + 8:
                    if prev - run_start + 1 >= min_width:
                        found.append((run_start, band[0], prev, band[-1]))
                    if x is not None:
                        run_start = x
                if x is not None:
                    prev = x
        return found


def centre(box):
    x0, y0, x1, y1 = box
    return (x0 + x1) // 2, (y0 + y1) // 2


def keep(shot, name):
    """Copies the screenshot to KS_SCREENSHOT_DIR when that names a folder."""
    folder = os.environ.get("KS_SCREENSHOT_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        shutil.copy(shot.path, os.path.join(folder, name))
