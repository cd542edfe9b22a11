"""Text preprocessing of the Ordwen document classifier, around its native engine."""
