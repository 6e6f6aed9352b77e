"""Renders glTF scenes with Blender from their own camera, so that what a
3D tool shows can be compared with the document pixel by pixel.

Run inside Blender:
  blender -b --factory-startup --python scripts/blender_render.py -- JOBS.json
JOBS.json lists {"glb", "png", "width", "height", "background", "texels"}
objects; texels "nearest" looks textures up at the nearest texel, "file" as
the file's samplers say.

Cycles on the CPU with one sample at each pixel's centre, textures read as the
values they store and no view transform: a quad that shows a texture pixel
for pixel renders exactly those pixels.
"""
import json
import sys

import bpy
import numpy

# Debian's Blender 3.4 glTF importer still names numpy's alias np.bool, which
# numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool


def reset_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = 'CYCLES'
    scene.cycles.device = 'CPU'
    scene.cycles.samples = 1
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    scene.cycles.seed = 0
    # A sample at the pixel's centre: the narrowest filter Cycles allows.
    scene.cycles.pixel_filter_type = 'BOX'
    scene.cycles.filter_width = 0.01
    # Every layer of a deep stack is seen through the ones in front of it.
    scene.cycles.transparent_max_bounces = 1024
    scene.cycles.max_bounces = 1024
    # No path ends by chance (Russian roulette) before it reaches the background.
    scene.cycles.min_transparent_bounces = 1024
    scene.cycles.min_light_bounces = 1024
    scene.render.dither_intensity = 0.0
    scene.render.film_transparent = False
    scene.view_settings.view_transform = 'Raw'
    scene.view_settings.look = 'None'
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0
    scene.render.image_settings.file_format = 'PNG'
    scene.render.image_settings.color_mode = 'RGB'
    scene.render.image_settings.color_depth = '8'
    return scene


def render(job):
    scene = reset_scene()
    bpy.ops.import_scene.gltf(filepath=job['glb'])
    for image in bpy.data.images:
        image.colorspace_settings.name = 'Non-Color'
    for material in bpy.data.materials if job['texels'] == 'nearest' else []:
        if material.node_tree is None:
            continue
        for node in material.node_tree.nodes:
            if node.type == 'TEX_IMAGE':
                node.interpolation = 'Closest'
    cameras = [o for o in scene.objects if o.type == 'CAMERA']
    if len(cameras) != 1:
        raise SystemExit('%s: %d cameras, expected one' % (job['glb'], len(cameras)))
    scene.camera = cameras[0]
    world = bpy.data.worlds.new('background')
    world.color = job['background']
    scene.world = world
    scene.render.resolution_x = job['width']
    scene.render.resolution_y = job['height']
    scene.render.resolution_percentage = 100
    scene.render.pixel_aspect_x = scene.render.pixel_aspect_y = 1.0
    scene.render.filepath = job['png']
    bpy.ops.render.render(write_still=True)


def main():
    jobs = json.load(open(sys.argv[sys.argv.index('--') + 1]))
    for job in jobs:
        render(job)


main()
