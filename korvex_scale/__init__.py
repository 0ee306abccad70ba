"""korvex_scale: korvex's six models as NumPy arrays, on any number of threads.

The functions are built on the extension module korvex_scale._native, imported on use.
"""
