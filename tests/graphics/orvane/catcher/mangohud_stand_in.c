/* A library named like the MangoHud overlay, for the overlay check's tests. */
int orvane_overlay_stand_in(void) {
    return 1;
}
