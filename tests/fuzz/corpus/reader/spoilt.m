  # spoilt
Vertex 1 0 0 0
Vertex 1 5 5 5
Vertex 2 1 0 0 # tail
Vertex 3 0 1
Vertex	4 0 0 1
vertex 5 1 1 1
Vertex 6 nan 0 0
Vertex 7 inf 0 0
Vertex 8 1e40 0 0
Vertex 99999999999 0 0 0
Vertex 9 0x1p3 1e+ .5
Face 1 1 2 3
Face 2 1 2 3
Face 3 2 1 9
Face 4 1 2 1
Face 5 3 3 3
Face 6 1 2 42
Face 7 -1 +2 3
Face 8 1 2
Face 9 1 2 3 4 5
Face 10 1 2 3#x
VSplit 1 2 3 4 5 6 10 1 2 3 | 1 2 | 2 1 | 3 3 | 4
VSplit nan 0 0 0 0 0 11 1 -1 2
VSplit 1 2 3
