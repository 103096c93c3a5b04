"""The classes the module exports, for the tests that walk a tree of its values."""

import quellmoor

FIDL_CLASSES = tuple(c for c in map(quellmoor.__dict__.get, quellmoor.__all__)
                     if isinstance(c, type))
