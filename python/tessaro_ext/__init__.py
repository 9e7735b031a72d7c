"""Native acceleration for the message classes of the tessaro runtime."""
