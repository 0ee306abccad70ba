"""The README's recipe for turning a result's lists into NumPy arrays (README.md, "From the
result to NumPy, SciPy, networkx and igraph"), shared by the figure examples."""

import array

import numpy as np
from numpy.typing import NDArray


def node_array(nodes: list[int]) -> NDArray[np.intc]:
    """A list of node indices as an int32 array, about 5 times faster than np.asarray."""
    buffer = array.array("I")                    # C unsigned int: 32 bits
    buffer.fromlist(nodes)                       # one C conversion per int
    return np.frombuffer(buffer, dtype=np.intc)  # the same bytes read as int32, no copy
