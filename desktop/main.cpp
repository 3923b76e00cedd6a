// Process entry of quillonex_desktop.
int main() { return 0; }
