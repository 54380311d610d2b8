// Shared test helpers of the backend live beside this file.
