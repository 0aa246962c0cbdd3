# Reads the inside of a list (an ImageMagick RGB pixel enumeration, the scroll bar left out)
# and prints "<entries> <selected> <rows>": the number of rows that hold an entry, the row of
# the highlighted entry counted from 0 at the top (-1 when none is), and the number of rows
# the list has room for. The row height is taken from the highlight, so with entries but
# no highlight the entries cannot be counted and "? -1 ?" is printed.
#   -v rows=<height of the image>
BEGIN { FS = "[,:() ]+" }
/^#/ { next }
{
    x = $1; y = $2; r = $3; g = $4; b = $5
    if (b > 150 && g > 100 && r < 100) blue[y]++
    if (r < 90 && g < 90 && b < 90) ink[y] = 1
    width[y]++
}
END {
    top = -1
    for (y = 0; y < rows; y++) {
        lit = (y in blue) && blue[y] > width[y] / 2
        if (lit && top < 0) top = y
        if (!lit && top >= 0) break
    }
    if (top < 0) {
        for (y = 0; y < rows; y++) if (y in ink) { print "? -1 ?"; exit }
        print "0 -1 0"
        exit
    }
    h = y - top
    n = 0
    for (y = 0; y < rows; y++) {
        if (!(y in ink) && !((y in blue) && blue[y] > width[y] / 2)) continue
        k = int((y - top + 100 * h) / h)
        if (!(k in seen)) { seen[k] = 1; n++ }
    }
    print n, int(top / h), int(rows / h)
}
