// The three.js side: one mesh whose buffers are the MeshState's arrays, lit as the desktop
// viewer lights its model (a light at the eye; ambient 0.2 * 0.2 + 0.6 * 0.2 and diffuse
// 0.6 * 0.8 of fixed-function GL's default material), so that a screenshot compares with it.
import * as THREE from 'three';

const VertexShader = /* glsl */ `
attribute vec3 smoothNormal;
varying vec3 vEye;
varying vec3 vNormal;
varying vec3 vObject;
void main() {
  vec4 eye = modelViewMatrix * vec4(position, 1.0);
  vEye = eye.xyz;
  vNormal = normalMatrix * smoothNormal;
  vObject = position;
  gl_Position = projectionMatrix * eye;
}`;

const FragmentShader = /* glsl */ `
uniform bool smoothShading;
uniform bool checker;
uniform float checkerSize;
varying vec3 vEye;
varying vec3 vNormal;
varying vec3 vObject;
void main() {
  vec3 n;
  if (smoothShading) {
    n = normalize(vNormal);
  } else {
    // The face's own normal; GL lights a back face with its front normal, so away from the eye.
    n = normalize(cross(dFdx(vEye), dFdy(vEye)));
    if (!gl_FrontFacing) n = -n;
  }
  float material = 1.0;
  if (checker) {
    // No texture coordinates reach the stream yet: squares in model space stand in for them.
    vec3 cell = floor(vObject / checkerSize);
    material = mod(cell.x + cell.y + cell.z, 2.0) < 0.5 ? 1.0 : 0.55;
  }
  float diffuse = max(dot(n, normalize(-vEye)), 0.0);
  float lit = material * (0.16 + 0.48 * diffuse);
  gl_FragColor = vec4(vec3(lit), 1.0);
}`;

export const FieldOfView = 70;
export const ModelSize = 12;

export class Viewer {
  constructor(canvas, state) {
    this.state = state;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(1);
    this.renderer.setClearColor(0xffffff, 1);
    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(FieldOfView, 1, 0.25, 150);
    this.camera.position.set(0, 0, 10);

    const h = state.decoder.header;
    const geometry = new THREE.BufferGeometry();
    this.positionAttribute = new THREE.BufferAttribute(state.positions, 3).setUsage(THREE.DynamicDrawUsage);
    this.normals = new Float32Array(state.positions.length);
    this.normalAttribute = new THREE.BufferAttribute(this.normals, 3).setUsage(THREE.DynamicDrawUsage);
    this.indexAttribute = new THREE.BufferAttribute(state.index, 1).setUsage(THREE.DynamicDrawUsage);
    geometry.setAttribute('position', this.positionAttribute);
    geometry.setAttribute('smoothNormal', this.normalAttribute);
    geometry.setIndex(this.indexAttribute);
    this.geometry = geometry;

    this.material = new THREE.ShaderMaterial({
      vertexShader: VertexShader,
      fragmentShader: FragmentShader,
      side: THREE.DoubleSide,
      uniforms: {
        smoothShading: { value: false },
        checker: { value: false },
        checkerSize: { value: 1 },
      },
      polygonOffset: true,
      polygonOffsetFactor: 1,
      polygonOffsetUnits: 1,
    });
    this.mesh = new THREE.Mesh(geometry, this.material);
    this.mesh.frustumCulled = false;
    this.wire = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ color: 0x303030, wireframe: true }));
    this.wire.frustumCulled = false;
    this.wire.visible = false;

    // The viewer's frame: the mean to the origin, the box's diagonal to ModelSize, and its
    // starting turn of pi/2 taken as degrees about y.
    const size = Math.hypot(h.boxMax[0] - h.boxMin[0], h.boxMax[1] - h.boxMin[1], h.boxMax[2] - h.boxMin[2]);
    const scale = size > 0 && Number.isFinite(size) ? ModelSize / size : 1;
    const model = new THREE.Group();
    for (const part of [this.mesh, this.wire]) {
      part.scale.setScalar(scale);
      part.position.set(-h.centroid[0] * scale, -h.centroid[1] * scale, -h.centroid[2] * scale);
      model.add(part);
    }
    model.rotation.y = (-Math.PI / 2) * (Math.PI / 180);
    this.material.uniforms.checkerSize.value = (size > 0 ? size : 1) / 16;
    this.scene.add(model);
    this.smooth = false;
    this.normalsLevel = -1;
  }

  resize(width, height) {
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / Math.max(1, height);
    this.camera.updateProjectionMatrix();
  }

  setSmooth(on) {
    this.smooth = on;
    this.material.uniforms.smoothShading.value = on;
    this.normalsLevel = -1;
  }

  setChecker(on) {
    this.material.uniforms.checker.value = on;
  }

  setWireframe(on) {
    this.wire.visible = on;
  }

  // Area-weighted vertex normals over the faces of the level.
  updateNormals() {
    const P = this.state.positions;
    const I = this.state.index;
    const N = this.normals;
    N.fill(0, 0, 3 * this.state.vertices);
    const end = 3 * this.state.faces;
    for (let f = 0; f < end; f += 3) {
      const a = 3 * I[f];
      const b = 3 * I[f + 1];
      const c = 3 * I[f + 2];
      const ux = P[b] - P[a], uy = P[b + 1] - P[a + 1], uz = P[b + 2] - P[a + 2];
      const vx = P[c] - P[a], vy = P[c + 1] - P[a + 1], vz = P[c + 2] - P[a + 2];
      const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      for (const v of [a, b, c]) {
        N[v] += nx;
        N[v + 1] += ny;
        N[v + 2] += nz;
      }
    }
    this.normalAttribute.needsUpdate = true;
  }

  // Draws the level as the state now holds it.
  render(changed) {
    if (changed) {
      this.positionAttribute.needsUpdate = true;
      this.indexAttribute.needsUpdate = true;
      this.geometry.setDrawRange(0, 3 * this.state.faces);
      if (this.smooth) this.updateNormals();
    } else if (this.smooth && this.normalsLevel !== this.state.level) {
      this.updateNormals();
    }
    this.normalsLevel = this.state.level;
    this.renderer.render(this.scene, this.camera);
  }
}
