"""Screenshots of one X window as RGB pixels, for the window tests under Xvfb."""
import subprocess


class Shot:
    """A screenshot of one window as RGB pixels."""

    def __init__(self, window, env, path):
        subprocess.run(["import", "-window", window, path], env=env, capture_output=True, timeout=20)
        size = subprocess.run(["identify", "-format", "%w %h", path], env=env, capture_output=True,
                              text=True).stdout.split()
        self.path = path
        self.width, self.height = (int(v) for v in size) if len(size) == 2 else (0, 0)
        self.rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, env=env).stdout

    def where(self, colour):
        """The pixels of exactly that colour, as (x, y)."""
        found = []
        data = self.rgb
        target = bytes(colour)
        for i in range(0, len(data) - 2, 3):
            if data[i:i + 3] == target:
                p = i // 3
                found.append((p % self.width, p // self.width))
        return found
