"""The end-to-end harness: a hermetic desktop, the fixture server, the program."""
