// Temporary until the class sources land.
