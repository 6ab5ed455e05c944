// Keeps the test-kit library non-empty while it has only headers.
