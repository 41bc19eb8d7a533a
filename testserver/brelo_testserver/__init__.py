"""Local test service of the Brelo desktop client (REST, media, control API)."""
