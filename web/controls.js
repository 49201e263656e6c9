// Orbit, zoom and pan with the mouse (left drag, wheel, right drag) and with touch (one finger
// turns, two pinch and pan), about the model's centre, through three.js's OrbitControls.
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

export function AddControls(viewer, onChange) {
  const controls = new OrbitControls(viewer.camera, viewer.renderer.domElement);
  controls.target.set(0, 0, 0);
  controls.enableDamping = false;
  controls.screenSpacePanning = true;
  controls.minDistance = 0.5;
  controls.maxDistance = 100;
  controls.addEventListener('change', onChange);
  controls.update();
  return controls;
}
