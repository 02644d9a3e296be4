// Serial port list (being written).
