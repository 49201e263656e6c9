// CGAL's edge collapse with Garland and Heckbert's plane quadrics, timed like a meshlod-cli run,
// for the side-by-side table of bench/peers.sh. Not part of the tool: a peer to measure against.
//
//   cgal_simplify IN.off RATIO OUT.off
//
// Prints one line: the faces in and out, and the seconds of reading, simplifying and writing.

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_ratio_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: cgal_simplify IN.off RATIO OUT.off\n");
        return 1;
    }
    namespace SMS = CGAL::Surface_mesh_simplification;
    Clock::time_point start = Clock::now();
    SurfaceMesh mesh;
    if (!CGAL::IO::read_polygon_mesh(argv[1], mesh) || !CGAL::is_triangle_mesh(mesh))
    {
        std::fprintf(stderr, "ERROR: Cannot read %s as a triangle mesh\n", argv[1]);
        return 1;
    }
    const double read = SecondsSince(start);
    const std::size_t facesIn = mesh.number_of_faces();

    start = Clock::now();
    SMS::GarlandHeckbert_plane_policies<SurfaceMesh, Kernel> policies(mesh);
    SMS::Count_ratio_stop_predicate<SurfaceMesh> stop(std::atof(argv[2]));
    SMS::edge_collapse(
        mesh, stop,
        CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
    mesh.collect_garbage();
    const double simplify = SecondsSince(start);

    start = Clock::now();
    if (!CGAL::IO::write_polygon_mesh(argv[3], mesh, CGAL::parameters::stream_precision(9)))
    {
        std::fprintf(stderr, "ERROR: Cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("faces %zu -> %zu  read %.2f s  simplify %.2f s  write %.2f s\n", facesIn,
                static_cast<std::size_t>(mesh.number_of_faces()), read, simplify,
                SecondsSince(start));
    return 0;
}
