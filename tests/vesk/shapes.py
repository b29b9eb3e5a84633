"""Drawn masks that several test modules share."""
import numpy as np


def spiral(rows, cols):
    """A square spiral one pixel wide with one-pixel gaps, winding inwards."""
    image = np.zeros((rows, cols), np.uint8)
    top, left, bottom, right = 0, 0, rows - 1, cols - 1
    while top <= bottom and left <= right:
        image[top, left:right + 1] = 1
        image[top:bottom + 1, right] = 1
        if top + 2 <= bottom:
            image[bottom, left:right + 1] = 1
        if left + 2 <= right:
            image[top + 2:bottom + 1, left] = 1
        top, left, bottom, right = top + 2, left + 2, bottom - 2, right - 2
        if top <= bottom and left <= right:
            image[top, left - 1] = 1
    return image
