"""Reads rk3576-bench result folders and turns them into pages, tables and charts."""
