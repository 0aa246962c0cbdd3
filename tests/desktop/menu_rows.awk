# Reads a menu screenshot as an ImageMagick gray pixel enumeration and prints one letter
# per line of the menu, top to bottom: E an enabled entry (black text), D a greyed entry,
# S a separator (a line one or two pixels high). The outer border is left out.
#   -v lo=<first column> -v hi=<column after the last> -v rows=<height of the image>
BEGIN { FS = "[,:() ]+" }
/^#/ { next }
{
    x = $1; y = $2; v = $3
    if (x < lo || x >= hi || y < 2 || y >= rows - 2) next
    if (!(y in m) || v < m[y]) m[y] = v
}
function band(first, last, dark) {
    if (last - first < 2) out = out "S"
    else if (dark < 100) out = out "E"
    else out = out "D"
}
END {
    inband = 0
    for (y = 2; y < rows - 2; y++) {
        ink = (y in m) && m[y] < 240
        if (ink && !inband) { start = y; dark = m[y]; inband = 1 }
        else if (ink && m[y] < dark) dark = m[y]
        if (!ink && inband) { band(start, y - 1, dark); inband = 0 }
    }
    if (inband) band(start, rows - 3, dark)
    print out
}
