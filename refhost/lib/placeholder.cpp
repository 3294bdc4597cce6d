// Temporary until the reference host lands.
