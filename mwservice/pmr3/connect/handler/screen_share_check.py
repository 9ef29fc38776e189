#!/usr/bin/python3
"""The screen share's pictures held against PIL, an independent codec and resampler.

  screen_share_check.py resize IN OUT BORDER   OUT is IN resized by PIL's Lanczos within 2
                                               levels, BORDER pixels at the edges left out
  screen_share_check.py jpeg FILE QUALITY ...  1280x720 JPEGs with the tables of QUALITY
  screen_share_check.py png FILE ...           1280x720 PNGs

Prints what it found; exits 1 on the first picture that fails.
"""

import io
import sys

from PIL import Image, ImageChops

SIZE = (1280, 720)
LANCZOS = getattr(Image, "Resampling", Image).LANCZOS


def fail(message):
    print(message)
    sys.exit(1)


def resize(src, out, border):
    made = Image.open(out).convert("RGB")
    want = Image.open(src).convert("RGB").resize(made.size, LANCZOS)
    box = (border, border, made.width - border, made.height - border)
    diff = ImageChops.difference(made, want).crop(box)
    worst = max(hi for _, hi in diff.getextrema())
    print(f"largest difference from PIL: {worst} (border {border} left out)")
    if worst > 2:
        fail("more than 2 levels off")


def jpeg(pairs):
    for path, quality in zip(pairs[::2], pairs[1::2]):
        image = Image.open(path)
        if image.format != "JPEG" or image.size != SIZE:
            fail(f"{path}: {image.format} {image.size}")
        # The tables of the same picture saved by PIL (libjpeg's scaled standard tables).
        ref = io.BytesIO()
        image.convert("RGB").save(ref, "JPEG", quality=int(quality))
        want = Image.open(io.BytesIO(ref.getvalue())).quantization
        if image.quantization != want:
            fail(f"{path}: not the tables of quality {quality}")
    print("jpeg ok")


def png(paths):
    for path in paths:
        image = Image.open(path)
        image.load()
        if image.format != "PNG" or image.size != SIZE:
            fail(f"{path}: {image.format} {image.size}")
    print("png ok")


def main():
    what, args = sys.argv[1], sys.argv[2:]
    if what == "resize":
        resize(args[0], args[1], int(args[2]))
    elif what == "jpeg":
        jpeg(args)
    elif what == "png":
        png(args)
    else:
        fail("unknown check " + what)


if __name__ == "__main__":
    main()
